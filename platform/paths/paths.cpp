// Resolves the XDG data folder and creates owner-only folders below it.
#include "parlune/paths/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace parlune::paths {
namespace {

// Finds the data folder by trying sources until one gives an absolute path: XDG_DATA_HOME, HOME,
// then the password entry of the real user ID. An empty path from absolute_env stands for unset,
// empty and relative alike, and sends the caller to the next source. The lookup creates nothing;
// making folders is a separate step that takes any path.
std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path path(value);
  // Relative values are invalid by the XDG rules and are ignored.
  return path.is_absolute() ? path : std::filesystem::path{};
}

std::expected<std::filesystem::path, std::string> home_dir() {
  if (auto home = absolute_env("HOME"); !home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  // getpwuid_r returns its error number instead of setting errno; a user without an entry gives 0
  // with `found` null, hence the second check.
  if (rc != 0)
    return std::unexpected(std::string("Could not read the home folder: ") + std::strerror(rc));
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return std::unexpected(std::string("Could not resolve the home folder of the current user"));
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::expected<std::filesystem::path, std::string> local_data_dir() {
  if (auto data = absolute_env("XDG_DATA_HOME"); !data.empty()) return data;
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".local" / "share";
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  // Collects the deepest first: for /a/b/c with only /a there, c and then b, so the reversed loop
  // below makes b before c.
  for (auto at = dir; !at.empty(); at = at.parent_path()) {
    if (std::filesystem::exists(at, ec)) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is no failure: another process may have made the folder meanwhile, and "a/b/" puts
    // the same folder in the list twice.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(std::error_code(errno, std::generic_category()).message() + ": " +
                             it->string());
  }
  if (!std::filesystem::is_directory(dir, ec))
    return std::unexpected(std::string(std::strerror(ENOTDIR)) + ": " + dir.string());
  return {};
}

}  // namespace parlune::paths
