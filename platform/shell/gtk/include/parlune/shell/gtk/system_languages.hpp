// The languages the system asks for, handed to the web engine and to the page in their order.
// Left to itself the engine takes the messages locale alone (LANGUAGE=sw:fr with LANG=sw_KE gives
// the page ["sw-KE"]), so a page that picks the first language it knows from the list never sees
// the rest.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace parlune::shell::gtk {

// Locale names ("fr_FR.UTF-8", "sr_RS@latin", "C") as language tags, in their order: codeset and
// modifier dropped, "_" written "-", the C locale and names that make no tag left out, each tag
// once.
std::vector<std::string> language_tags(const char* const* locale_names);

// The system's languages as the C library reads them for messages (LANGUAGE, then LC_ALL,
// LC_MESSAGES, LANG), through GLib, as language tags.
std::vector<std::string> system_language_tags();

// Gives `context` the languages: the engine's navigator.language, Intl's default locale and the
// list it hands each web process at its start (so before the first one starts). Nothing when
// `tags` is empty: the engine's own default stays.
void set_preferred_languages(WebKitWebContext* context, const std::vector<std::string>& tags);

// A script for the document's start that shows the page the whole list as navigator.languages,
// which the engine cuts to its first entry whatever it was given; empty when `tags` is.
std::string navigator_languages_script(const std::vector<std::string>& tags);

}  // namespace parlune::shell::gtk
