// URL parsing in the manner of the URL standard on top of Boost.URL: scheme and host
// lower-cased, default ports dropped, dot segments resolved, ports checked; and the
// application/x-www-form-urlencoded encoder.
#pragma once

#include <boost/url/url.hpp>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlune::config {

// Parses an absolute URL. Fails on a relative reference, an empty text, a malformed host or
// an invalid port.
std::expected<boost::urls::url, std::string> parse_absolute_url(std::string_view text);

// Form-encodes one key or value: ASCII letters, digits and "*-._" stay, a blank becomes "+",
// every other byte becomes "%XX".
std::string form_encode(std::string_view text);

// Decodes an application/x-www-form-urlencoded text into its pairs in order: pieces between
// "&" (empty ones skipped), split at the first "=", "+" read as a blank, percent-escapes
// decoded (a "%" that starts no escape stays), bytes that are not UTF-8 made U+FFFD.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view text);

// The ASCII serialization of the URL's origin: scheme, "://", host and a non-default port.
std::string ascii_origin(const boost::urls::url_view_base& url);

}  // namespace parlune::config
