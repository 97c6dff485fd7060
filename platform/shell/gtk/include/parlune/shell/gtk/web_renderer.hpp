// How the web engine draws the page: on the GPU when the GL stack offers a hardware device, else
// on the CPU without the engine's GL compositor, which would composite every frame in Mesa's
// software rasteriser (most of what a running session costs there). The page draws every blur it
// shows without the compositor's backdrop filters.
// The engine reads the painting from the environment of its web process, so that choice is made
// once, before the process starts any thread, and never changed; compositing is each web view's
// setting.
#pragma once

#include <webkit2/webkit2.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlune::shell::gtk {

// Set to "1", the web engine paints with the CPU (its compositing is the web view's setting).
inline constexpr std::string_view CPU_RENDERING_VARIABLE = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// The engine's own variables that turn its compositing off or force it on; a user who set one of
// them has chosen, and the engine reads them itself.
inline constexpr std::array<std::string_view, 2> COMPOSITING_VARIABLES = {
    "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE"};
// The EGL device extension that marks Mesa's software rasteriser.
inline constexpr std::string_view SOFTWARE_DEVICE_EXTENSION = "EGL_MESA_device_software";

// The engine's features that make its compositor draw again only the parts of the window that
// changed (the second is off by default). Without them every frame composites the whole window;
// on the CPU path, where a user's setting keeps the compositor, that is done by Mesa's software
// rasteriser, tens of milliseconds of CPU for each frame in which a level bar moves.
inline constexpr std::array<std::string_view, 2> DAMAGE_FEATURES = {
    "PropagateDamagingInformation", "UseDamagingInformationForCompositing"};

enum class WebRenderer { engine_default, cpu };

// What a web view's settings change from the engine's defaults.
struct WebViewDrawing {
  bool damage_features = false;  // DAMAGE_FEATURES turned on
  bool never_composite = false;  // the hardware-acceleration policy "never"
  bool operator==(const WebViewDrawing&) const = default;
};

// The extension list of every EGL device, or none when EGL cannot list its devices.
std::optional<std::vector<std::string>> egl_device_extensions();

// CPU painting when every listed device is a software one (or none is listed); the engine's own
// choice when a hardware device is listed or the devices are unknown.
WebRenderer choose_web_renderer(const std::optional<std::vector<std::string>>& device_extensions);

// Sets CPU_RENDERING_VARIABLE to "1" when `choose_web_renderer` says so for this machine's EGL
// devices; a variable that is set already is the user's choice and stays as it is (the devices
// are then not asked for).
void apply_web_renderer();

// On the CPU path (`cpu_painting`: CPU_RENDERING_VARIABLE is "1") a web view never composites,
// unless the user set one of COMPOSITING_VARIABLES (`compositing_chosen`), and has DAMAGE_FEATURES
// on for when it does; on the GPU path the engine's defaults stay.
WebViewDrawing choose_web_view_drawing(bool cpu_painting, bool compositing_chosen);

// Applies `choose_web_view_drawing` for this process's environment to a web view's settings.
void apply_web_view_drawing(WebKitSettings* settings);

}  // namespace parlune::shell::gtk
