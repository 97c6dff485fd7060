// Parses URLs the way the URL standard does for the parts this application relies on, with
// Boost.URL doing the grammar: each fix-up is made on the text, and the result is parsed anew
// so that no view of the URL is left stale.
#include "parlune/config/url.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <optional>
#include <vector>

#include "parlune/common/unicode.hpp"

namespace parlune::config {
namespace {

constexpr std::string_view INVALID = "invalid URL";

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

std::string percent_byte(unsigned char byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  return {'%', digits[byte >> 4], digits[byte & 15]};
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// Bytes the URL grammar refuses but the URL standard percent-encodes; a "%" that starts no
// escape is encoded too.
std::string encode_loose(std::string_view text) {
  static constexpr std::string_view loose = " \"<>`{}|^[]\\";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '%' && !(i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]))) {
      out += "%25";
    } else if (byte < 0x21 || byte >= 0x7f || loose.find(static_cast<char>(byte)) != loose.npos) {
      out += percent_byte(byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string_view segment) {
  std::string folded(segment);
  std::transform(folded.begin(), folded.end(), folded.begin(), lower);
  return folded == ".." || folded == ".%2e" || folded == "%2e." || folded == "%2e%2e";
}

// Resolves "." and ".." segments of an absolute path, as the URL standard's path state does.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 1;
  for (;;) {
    std::size_t end = path.find('/', start);
    std::string_view segment = path.substr(start, end == path.npos ? path.npos : end - start);
    bool last = end == path.npos;
    if (is_double_dot(segment)) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) out.emplace_back();
    } else {
      out.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  std::string result;
  for (auto segment : out) {
    result += '/';
    result += segment;
  }
  return result.empty() ? "/" : result;
}

// Checks and rewrites "host[:port]": lower-cased, decoded domain for special schemes; the
// port digits only, at most 65535, dropped when it is the scheme's default.
std::expected<std::string, std::string> fix_host_port(std::string_view hostport,
                                                      std::string_view scheme) {
  std::string_view host = hostport, port;
  bool has_port = false;
  if (hostport.starts_with('[')) {
    auto close = hostport.find(']');
    if (close == hostport.npos) return std::unexpected(std::string(INVALID));
    host = hostport.substr(0, close + 1);
    auto after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::unexpected(std::string(INVALID));
      has_port = true;
      port = after.substr(1);
    }
  } else if (auto colon = hostport.find(':'); colon != hostport.npos) {
    host = hostport.substr(0, colon);
    port = hostport.substr(colon + 1);
    has_port = true;
    // A port needs a host in front of it, whatever the scheme.
    if (host.empty()) return std::unexpected(std::string(INVALID));
  }

  std::string fixed_host;
  if (host.starts_with('[')) {
    std::transform(host.begin(), host.end(), std::back_inserter(fixed_host), lower);
  } else if (is_special(scheme)) {
    static constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
    for (std::size_t i = 0; i < host.size(); ++i) {
      char c = host[i];
      if (c == '%' && i + 2 < host.size() && is_hex(host[i + 1]) && is_hex(host[i + 2])) {
        c = static_cast<char>(hex_value(host[i + 1]) * 16 + hex_value(host[i + 2]));
        i += 2;
      } else if (c == '%') {
        return std::unexpected(std::string(INVALID));
      }
      auto byte = static_cast<unsigned char>(c);
      // Domains outside ASCII would need IDNA processing; they are refused as malformed.
      if (byte < 0x21 || byte >= 0x7f || forbidden.find(c) != forbidden.npos)
        return std::unexpected(std::string(INVALID));
      fixed_host += lower(c);
    }
    if (fixed_host.empty() && scheme != "file") return std::unexpected(std::string(INVALID));
  } else {
    fixed_host = host;
  }

  if (!has_port || port.empty()) return fixed_host;
  if (!std::all_of(port.begin(), port.end(), is_ascii_digit))
    return std::unexpected(std::string(INVALID));
  std::uint32_t value = 0;
  for (char digit : port) {
    value = value * 10 + static_cast<std::uint32_t>(digit - '0');
    if (value > 65535) return std::unexpected(std::string(INVALID));
  }
  if (default_port(scheme) == value) return fixed_host;
  return fixed_host + ":" + std::to_string(value);
}

}  // namespace

std::expected<boost::urls::url, std::string> parse_absolute_url(std::string_view input) {
  // Leading and trailing C0 controls and blanks go, and so do tabs and line breaks anywhere.
  auto is_c0_or_blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  auto first = std::find_if_not(input.begin(), input.end(), is_c0_or_blank);
  if (first == input.end()) return std::unexpected(std::string(INVALID));
  auto last = std::find_if_not(input.rbegin(), input.rend(), is_c0_or_blank).base();
  std::string text;
  for (char c : std::string_view(first, last))
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  auto colon = text.find(':');
  if (colon == 0 || colon == text.npos || !is_ascii_alpha(text[0]))
    return std::unexpected(std::string(INVALID));
  std::string scheme;
  for (char c : std::string_view(text).substr(0, colon)) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
      return std::unexpected(std::string(INVALID));
    scheme += lower(c);
  }
  std::string rest = text.substr(colon + 1);
  std::size_t tail = rest.find_first_of("?#");
  std::string head = rest.substr(0, tail);
  std::string after = tail == rest.npos ? std::string() : rest.substr(tail);

  if (is_special(scheme)) {
    std::replace(head.begin(), head.end(), '\\', '/');
    if (scheme != "file") {
      // Special schemes always have an authority, however many slashes introduce it.
      head.erase(0, head.find_first_not_of('/'));
      head.insert(0, "//");
    }
  }

  std::string rebuilt = scheme + ":";
  std::string path = head;
  if (head.starts_with("//")) {
    auto end = head.find('/', 2);
    std::string_view authority =
        std::string_view(head).substr(2, end == head.npos ? head.npos : end - 2);
    path = end == head.npos ? std::string() : head.substr(end);
    auto at = authority.rfind('@');
    std::string userinfo =
        at == authority.npos ? std::string() : std::string(authority.substr(0, at));
    // User information, even an empty one, needs a host after its "@".
    if (at != authority.npos && at + 1 == authority.size())
      return std::unexpected(std::string(INVALID));
    auto hostport =
        fix_host_port(at == authority.npos ? authority : authority.substr(at + 1), scheme);
    if (!hostport) return std::unexpected(hostport.error());
    rebuilt += "//";
    // An empty user name with no password (or an empty one) is no user information.
    if (!userinfo.empty() && userinfo != ":") {
      // Every "@" but the last belongs to the user information.
      std::string escaped;
      for (char c : userinfo) escaped += c == '@' ? std::string("%40") : std::string(1, c);
      rebuilt += encode_loose(escaped) + "@";
    }
    rebuilt += *hostport;
    if (path.empty() && is_special(scheme)) path = "/";
  }
  path = encode_loose(path);
  if (path.starts_with('/')) path = remove_dot_segments(path);
  // Without an authority, a path that starts with "//" would read back as one: it is written
  // behind "/.", and a file URL, which always has a host, gets an empty one.
  if (!head.starts_with("//") && path.starts_with("//")) rebuilt += scheme == "file" ? "//" : "/.";
  rebuilt += path + encode_loose(after);

  auto parsed = boost::urls::parse_uri(rebuilt);
  if (!parsed) return std::unexpected(std::string(INVALID));
  return boost::urls::url(*parsed);
}

std::string form_encode(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out += c;
    else if (c == ' ')
      out += '+';
    else
      out += percent_byte(byte);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view text) {
  auto decode = [](std::string_view piece) {
    std::string out;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      char c = piece[i];
      if (c == '+') {
        out += ' ';
      } else if (c == '%' && i + 2 < piece.size() && is_hex(piece[i + 1]) && is_hex(piece[i + 2])) {
        out += static_cast<char>(hex_value(piece[i + 1]) * 16 + hex_value(piece[i + 2]));
        i += 2;
      } else {
        out += c;
      }
    }
    return text::to_utf8_lossy(out);
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == text.npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      std::size_t equals = piece.find('=');
      std::string_view key = piece.substr(0, equals);
      std::string_view value = equals == piece.npos ? std::string_view() : piece.substr(equals + 1);
      pairs.emplace_back(decode(key), decode(value));
    }
    start = end + 1;
  }
  return pairs;
}

std::string ascii_origin(const boost::urls::url_view_base& url) {
  std::string origin(url.scheme());
  origin += "://";
  origin += url.encoded_host_and_port();
  return origin;
}

}  // namespace parlune::config
