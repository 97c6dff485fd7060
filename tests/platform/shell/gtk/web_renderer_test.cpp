// The web engine's renderer choice: CPU painting only where the GL stack lists nothing but
// software devices, and a renderer variable the user set is left alone; on the CPU path a web view
// draws without the compositor unless the user chose compositing, and the compositor draws only
// what changed.
#include "parlune/shell/gtk/web_renderer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlune::shell::gtk {
namespace {

// One row of the table for choose_web_renderer. The outer optional separates a query that gave no
// answer (nullopt) from one that answered with an empty list; the rows expect different renderers
// for the two. Each string holds one device's extension names, separated by spaces.
struct DeviceCase {
  const char* what;
  std::optional<std::vector<std::string>> devices;
  WebRenderer renderer;
};

// The rows fix the rule: the CPU is chosen when every listed device names exactly
// EGL_MESA_device_software, wherever it stands in the string, and also for an empty list. One
// device without that name is enough for engine_default, so {software, drm} gives engine_default.
// A device with an empty string counts as such a device, and the name with "_2" appended does not
// match.
TEST(WebRendererChoice, PaintsOnTheCpuOnlyWithoutAHardwareDevice) {
  const DeviceCase cases[] = {
      {"devices unknown", std::nullopt, WebRenderer::engine_default},
      {"no device", std::vector<std::string>{}, WebRenderer::cpu},
      {"Mesa's software device alone",
       std::vector<std::string>{"EGL_MESA_device_software EGL_EXT_device_drm_render_node"},
       WebRenderer::cpu},
      {"two software devices",
       std::vector<std::string>{"EGL_MESA_device_software",
                                "EGL_EXT_device_drm_render_node EGL_MESA_device_software"},
       WebRenderer::cpu},
      {"a GPU beside the software device",
       std::vector<std::string>{"EGL_MESA_device_software",
                                "EGL_EXT_device_drm EGL_EXT_device_drm_render_node"},
       WebRenderer::engine_default},
      {"a GPU of another vendor's stack",
       std::vector<std::string>{"EGL_NV_device_cuda EGL_EXT_device_drm"},
       WebRenderer::engine_default},
      {"a device that lists no extension", std::vector<std::string>{""},
       WebRenderer::engine_default},
      {"a longer name is another extension", std::vector<std::string>{"EGL_MESA_device_software_2"},
       WebRenderer::engine_default},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_web_renderer(c.devices), c.renderer) << c.what;
}

// Held as std::string because the tests pass the names to the C environment calls through c_str()
// and compare them with C strings.
const std::vector<std::string> COMPOSITING(COMPOSITING_VARIABLES.begin(),
                                           COMPOSITING_VARIABLES.end());

// Each test starts with none of the renderer variables set, and the process's own come back.
TEST(WebViewDrawingChoice, NeverCompositesOnTheCpuUnlessTheUserChoseCompositing) {
  // The first argument says whether the CPU paints, the second whether the user chose compositing.
  // Without CPU painting the second makes no difference: both calls give the default value.
  EXPECT_EQ(choose_web_view_drawing(false, false), WebViewDrawing{});
  EXPECT_EQ(choose_web_view_drawing(false, true), WebViewDrawing{});
  EXPECT_EQ(choose_web_view_drawing(true, false),
            (WebViewDrawing{.damage_features = true, .never_composite = true}));
  // The user's choice drops never_composite alone; damage_features stays on, since the compositor
  // may now run on the CPU.
  EXPECT_EQ(choose_web_view_drawing(true, true), WebViewDrawing{.damage_features = true});
}

class WebRendererVariable : public ::testing::Test {
 protected:
  // A variable that was unset gets no entry in saved_, which keeps it apart from one set to an
  // empty string. The value is copied before unsetenv, because the pointer from getenv need not
  // stay valid after it.
  void SetUp() override {
    for (const auto& name : names_) {
      if (const char* value = std::getenv(name.c_str())) saved_[name] = value;
      ::unsetenv(name.c_str());
    }
  }
  void TearDown() override {
    for (const auto& name : names_) {
      if (saved_.contains(name))
        ::setenv(name.c_str(), saved_.at(name).c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // Null stands for "unset", so a table row can express a missing variable as well as an empty
  // one.
  static void set(const std::string& name, const char* value) {
    if (value == nullptr)
      ::unsetenv(name.c_str());
    else
      ::setenv(name.c_str(), value, 1);
  }
  // Must stay declared before names_, whose initializer reads it: members are initialized in
  // declaration order.
  const std::string name_{CPU_RENDERING_VARIABLE};
  // Just these names are cleared and restored. A further compositing variable has to be added here
  // too, or its value would leak between tests.
  const std::vector<std::string> names_{name_, COMPOSITING[0], COMPOSITING[1]};
  std::map<std::string, std::string> saved_;
};

TEST_F(WebRendererVariable, AValueSetBeforeIsKept) {
  // The empty string is in the list because a variable set to "" still counts as set: getenv then
  // returns a pointer, not null.
  for (const char* value : {"0", "1", ""}) {
    ::setenv(name_.c_str(), value, 1);
    apply_web_renderer();
    ASSERT_NE(std::getenv(name_.c_str()), nullptr);
    EXPECT_STREQ(std::getenv(name_.c_str()), value);
  }
}

TEST_F(WebRendererVariable, FollowsThisMachinesDevices) {
  apply_web_renderer();
  const char* value = std::getenv(name_.c_str());
  // The expectation comes from the same device query, so the test holds on machines with and
  // without a GPU. SetUp has cleared the variable, so a value found here was set by
  // apply_web_renderer.
  if (choose_web_renderer(egl_device_extensions()) == WebRenderer::cpu) {
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "1");
  } else {
    EXPECT_EQ(value, nullptr);
  }
}

// Whether each of DAMAGE_FEATURES is on in `settings`.
std::map<std::string, bool> damage_features_of(WebKitSettings* settings) {
  // Features the engine does not know get no entry, which lets the caller detect them by comparing
  // sizes.
  std::map<std::string, bool> found;
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string name = webkit_feature_get_identifier(feature);
    for (std::string_view wanted : DAMAGE_FEATURES) {
      if (name == wanted) found[name] = webkit_settings_get_feature_enabled(settings, feature);
    }
  }
  // The features belong to the list, so it is released only after the last one was read; the names
  // in the map are copies.
  webkit_feature_list_unref(features);
  return found;
}

TEST_F(WebRendererVariable, CompositesOnlyWhatChangedWhenPaintingOnTheCpu) {
  WebKitSettings* untouched = webkit_settings_new();
  const auto defaults = damage_features_of(untouched);
  g_object_unref(untouched);
  // Without this check an engine lacking the features would leave the inner loop below with
  // nothing to compare, and the test would pass.
  ASSERT_EQ(defaults.size(), DAMAGE_FEATURES.size()) << "the engine lacks a feature";
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // deduce.
  for (const char* value : {static_cast<const char*>(nullptr), "0", "", "1"}) {
    if (value == nullptr)
      ::unsetenv(name_.c_str());
    else
      ::setenv(name_.c_str(), value, 1);
    WebKitSettings* settings = webkit_settings_new();
    apply_web_view_drawing(settings);
    const auto features = damage_features_of(settings);
    g_object_unref(settings);
    const bool cpu = value != nullptr && std::string_view(value) == "1";
    for (const auto& [name, enabled] : features) {
      // A feature that is off by default must be on with "1" and still off with "0", "" or no
      // variable; one that is on by default stays on throughout.
      EXPECT_EQ(enabled, cpu || defaults.at(name))
          << name << " with " << (value != nullptr ? value : "no variable");
    }
  }
}

struct DrawingCase {
  const char* what;
  const char* painting;     // CPU_RENDERING_VARIABLE's value, none when unset
  const char* compositing;  // a compositing variable the user set to "1", if any
  bool composites;          // false: the view's policy is to never composite
};

TEST_F(WebRendererVariable, DrawsWithoutTheCompositorWhenPaintingOnTheCpu) {
  WebKitSettings* untouched = webkit_settings_new();
  const auto engine_default = webkit_settings_get_hardware_acceleration_policy(untouched);
  g_object_unref(untouched);
  // If the default were already NEVER, the rows that composite could not be told from the one that
  // does not.
  ASSERT_NE(engine_default, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const DrawingCase cases[] = {
      {"no variable", nullptr, nullptr, true},
      {"GPU painting asked for", "0", nullptr, true},
      {"an empty value", "", nullptr, true},
      {"CPU painting", "1", nullptr, false},
      {"CPU painting, compositing turned off by the user", "1", "WEBKIT_DISABLE_COMPOSITING_MODE",
       true},
      {"CPU painting, compositing forced by the user", "1", "WEBKIT_FORCE_COMPOSITING_MODE", true},
      {"GPU painting, compositing forced by the user", "0", "WEBKIT_FORCE_COMPOSITING_MODE", true},
  };
  for (const auto& c : cases) {
    set(name_, c.painting);
    // Every compositing variable is written for every row, so nothing carries over from the row
    // before. The null check comes first because a std::string must not be compared with a null
    // pointer.
    for (const auto& name : COMPOSITING)
      set(name, c.compositing != nullptr && name == c.compositing ? "1" : nullptr);
    WebKitSettings* settings = webkit_settings_new();
    apply_web_view_drawing(settings);
    const auto policy = webkit_settings_get_hardware_acceleration_policy(settings);
    g_object_unref(settings);
    // Where the user set a compositing variable, the engine reads it itself: the policy stays.
    EXPECT_EQ(policy, c.composites ? engine_default : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER)
        << c.what;
  }
}

}  // namespace
}  // namespace parlune::shell::gtk
