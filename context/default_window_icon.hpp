// The default window icon's pixels, generated at build time from icons/window-icon.rgba.
#pragma once

#include <cstddef>

namespace parlune::context::detail {

inline constexpr int DEFAULT_WINDOW_ICON_SIZE = 32;
inline constexpr std::size_t DEFAULT_WINDOW_ICON_BYTES =
    DEFAULT_WINDOW_ICON_SIZE * DEFAULT_WINDOW_ICON_SIZE * 4;

extern const unsigned char DEFAULT_WINDOW_ICON_RGBA[DEFAULT_WINDOW_ICON_BYTES];

}  // namespace parlune::context::detail
