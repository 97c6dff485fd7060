// The web engine's drawing: the painting from the EGL devices of the machine, a web view's
// compositing from the painting and the user's own settings of the engine's variables.
#include "parlune/shell/gtk/web_renderer.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace parlune::shell::gtk {
namespace {

// More devices than a machine has; only whether one of them is hardware matters.
constexpr EGLint MAX_DEVICES = 32;

// Compares whole names, as a plain substring search would find "EGL_EXT_device_query" inside
// "EGL_EXT_device_query_name".
bool has_extension(const std::string& list, std::string_view wanted) {
  std::istringstream names(list);
  for (std::string name; names >> name;)
    if (name == wanted) return true;
  return false;
}

}  // namespace

std::optional<std::vector<std::string>> egl_device_extensions() {
  // Asked without a display, EGL names the extensions of the client library, so no display has to
  // be opened. Null means it cannot answer, and is tested before has_extension makes a string of
  // it.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client == nullptr || !has_extension(client, "EGL_EXT_device_enumeration") ||
      !has_extension(client, "EGL_EXT_device_query")) {
    return std::nullopt;
  }
  // eglGetProcAddress may return a pointer even for a function that is not supported, so the
  // extension check above has to come first.
  auto query_devices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || query_string == nullptr) return std::nullopt;
  EGLDeviceEXT devices[MAX_DEVICES];
  EGLint count = 0;
  if (query_devices(MAX_DEVICES, devices, &count) != EGL_TRUE) return std::nullopt;
  std::vector<std::string> extensions;
  for (EGLint i = 0; i < count; ++i) {
    const char* list = query_string(devices[i], EGL_EXTENSIONS);
    // A device without a list still gets an entry. Its empty list lacks the software mark, so
    // choose_web_renderer counts it as hardware.
    extensions.emplace_back(list != nullptr ? list : "");
  }
  return extensions;
}

WebRenderer choose_web_renderer(const std::optional<std::vector<std::string>>& device_extensions) {
  if (!device_extensions) return WebRenderer::engine_default;
  // One device without the software mark is enough for the engine's default. For an empty list
  // any_of is false, which leads to the CPU.
  const bool hardware = std::ranges::any_of(*device_extensions, [](const std::string& list) {
    return !has_extension(list, SOFTWARE_DEVICE_EXTENSION);
  });
  return hardware ? WebRenderer::engine_default : WebRenderer::cpu;
}

void apply_web_renderer() {
  const std::string variable(CPU_RENDERING_VARIABLE);
  // Even an empty value counts as set.
  if (std::getenv(variable.c_str()) != nullptr) return;
  if (choose_web_renderer(egl_device_extensions()) == WebRenderer::cpu)
    ::setenv(variable.c_str(), "1", 0);
}

// With CPU painting and a compositing variable set, the damage features go on but the policy is
// left alone; without CPU painting both stay false.
WebViewDrawing choose_web_view_drawing(bool cpu_painting, bool compositing_chosen) {
  return {.damage_features = cpu_painting, .never_composite = cpu_painting && !compositing_chosen};
}

// Reads the environment at the call, so apply_web_renderer must have run before for its choice to
// count here.
void apply_web_view_drawing(WebKitSettings* settings) {
  const char* painting = std::getenv(std::string(CPU_RENDERING_VARIABLE).c_str());
  const bool compositing_chosen = std::ranges::any_of(COMPOSITING_VARIABLES, [](auto name) {
    return std::getenv(std::string(name).c_str()) != nullptr;
  });
  // Only the exact value "1" means CPU painting; "0" or an empty value leaves the view at the
  // engine's defaults.
  const WebViewDrawing drawing = choose_web_view_drawing(
      painting != nullptr && std::string_view(painting) == "1", compositing_chosen);
  if (drawing.never_composite) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (!drawing.damage_features) return;
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    // Matched by identifier, so a feature this engine does not list is passed over without an
    // error.
    if (std::ranges::find(DAMAGE_FEATURES, webkit_feature_get_identifier(feature)) !=
        DAMAGE_FEATURES.end()) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
  // The list is the caller's to release, and only after the loop, which uses features taken from
  // it.
  webkit_feature_list_unref(features);
}

}  // namespace parlune::shell::gtk
