// Where per-user files live: the local application-data folder and the folders the
// application creates below it, owner-only.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace parlune::paths {

// The per-user local application-data folder: $XDG_DATA_HOME when it holds an absolute path,
// else the home folder's ".local/share" (home from $HOME, else the password database).
std::expected<std::filesystem::path, std::string> local_data_dir();

// Creates `dir` and every missing parent; the folders it creates get mode 0700, folders that
// exist already are left as they are. The error is the operating system's description.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

}  // namespace parlune::paths
