// The system-browser opener: http and https URLs only, handed to the user's default handler,
// which GIO starts with an argument vector (never through a shell) through a process of its own
// that ends at once: the handler is no child of ours but a program of its own, whose audio the
// system-audio capture (which leaves out this process tree) hears like any other program's.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace parlune::shell::gtk {

// The URL if it is an absolute http or https URL with a host, else the refusal text.
std::expected<void, std::string> check_browser_url(std::string_view url);

std::expected<void, std::string> open_in_browser(std::string_view url);

}  // namespace parlune::shell::gtk
