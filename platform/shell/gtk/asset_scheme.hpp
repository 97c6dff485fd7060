// The custom URI scheme that serves the embedded assets at the application's origin.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "parlune/context/app_context.hpp"

namespace parlune::shell::gtk {

inline constexpr std::string_view APP_SCHEME = "app";

// Registers the scheme on `web_context` as secure and CORS-enabled; requests are answered from
// the context's asset table, pages with the policy header. `context` must outlive `web_context`.
void register_asset_scheme(WebKitWebContext* web_context, const context::AppContext& context);

}  // namespace parlune::shell::gtk
