// The system's language list, from GLib's reading of the locale variables, for the web engine and
// the page.
#include "parlune/shell/gtk/system_languages.hpp"

#include <algorithm>
#include <string_view>

#include "parlune/shell/gtk/page_bridge.hpp"

namespace parlune::shell::gtk {
namespace {

// Letters, digits and hyphens: what a language tag is made of.
bool tag_characters(std::string_view tag) {
  // The GLib test ignores the locale and is false for bytes beyond ASCII.
  return std::ranges::all_of(tag, [](char c) { return g_ascii_isalnum(c) || c == '-'; });
}

}  // namespace

std::vector<std::string> language_tags(const char* const* locale_names) {
  std::vector<std::string> tags;
  for (const char* const* name = locale_names; name != nullptr && *name != nullptr; ++name) {
    std::string_view locale = *name;
    // Without "." or "@" the search gives npos and the whole name stays; "sr_RS@latin" becomes
    // "sr_RS" and then "sr-RS".
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") continue;
    std::string tag(locale);
    std::ranges::replace(tag, '_', '-');
    if (tag.empty() || !tag_characters(tag)) continue;
    // Compared after the conversion, because "fr_FR.UTF-8" and "fr_FR" both end as "fr-FR"; the
    // first keeps its place.
    if (std::ranges::find(tags, tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

std::vector<std::string> system_language_tags() { return language_tags(g_get_language_names()); }

void set_preferred_languages(WebKitWebContext* context, const std::vector<std::string>& tags) {
  if (tags.empty()) return;
  std::vector<const char*> list;
  for (const std::string& tag : tags) list.push_back(tag.c_str());
  // The engine reads the array up to this null. The other entries point into `tags`, which
  // outlives the call.
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

std::string navigator_languages_script(const std::vector<std::string>& tags) {
  if (tags.empty()) return {};
  std::string list;
  for (const std::string& tag : tags) list += (list.empty() ? "" : ", ") + js_string_literal(tag);
  // Defined on the navigator object itself, the property hides the one inherited from its
  // prototype. As writable is not given, the page cannot assign over it.
  return "Object.defineProperty(navigator, 'languages', {value: Object.freeze([" + list +
         "]), enumerable: true});\n";
}

}  // namespace parlune::shell::gtk
