// How the web engine paints the page: on the GPU when the GL stack offers a hardware device,
// else on the CPU with compositing kept (backdrop filters are drawn only when compositing) and
// the compositor drawing only what changed.
// The engine reads the choice from the environment of its web process, so it is made once,
// before the process starts any thread, and never changed.
#pragma once

#include <webkit2/webkit2.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlune::shell::gtk {

// Set to "1", the web engine paints with the CPU and still composites its layers.
inline constexpr std::string_view CPU_RENDERING_VARIABLE = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// The EGL device extension that marks Mesa's software rasteriser.
inline constexpr std::string_view SOFTWARE_DEVICE_EXTENSION = "EGL_MESA_device_software";

// The engine's features that make its compositor draw again only the parts of the window that
// changed (the second is off by default). Without them every frame composites the whole window;
// on the CPU path that is done by Mesa's software rasteriser, tens of milliseconds of CPU for
// each frame in which a level bar moves.
inline constexpr std::array<std::string_view, 2> DAMAGE_FEATURES = {
    "PropagateDamagingInformation", "UseDamagingInformationForCompositing"};

enum class WebRenderer { engine_default, cpu };

// The extension list of every EGL device, or none when EGL cannot list its devices.
std::optional<std::vector<std::string>> egl_device_extensions();

// CPU painting when every listed device is a software one (or none is listed); the engine's own
// choice when a hardware device is listed or the devices are unknown.
WebRenderer choose_web_renderer(const std::optional<std::vector<std::string>>& device_extensions);

// Sets CPU_RENDERING_VARIABLE to "1" when `choose_web_renderer` says so for this machine's EGL
// devices; a variable that is set already is the user's choice and stays as it is (the devices
// are then not asked for).
void apply_web_renderer();

// Turns DAMAGE_FEATURES on in a web view's settings when the engine paints on the CPU
// (CPU_RENDERING_VARIABLE is "1"); on the GPU path the engine's defaults stay.
void apply_compositing_features(WebKitSettings* settings);

}  // namespace parlune::shell::gtk
