// A stand-in update installer: writes its arguments, one a line, to the file named by
// PARLUNE_TEST_INSTALLER_MARKER (through a temporary name, so the marker appears whole), and,
// when PARLUNE_TEST_INSTALLER_FDS names a file, the descriptors it was started with.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int HIGHEST_CHECKED_FD = 4096;

// Before anything of ours is opened: the descriptors open at start, separated by blanks.
std::string inherited_descriptors() {
  std::string list;
  for (int fd = 0; fd < HIGHEST_CHECKED_FD; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) continue;
    if (!list.empty()) list += ' ';
    list += std::to_string(fd);
  }
  return list;
}

void write_whole(const std::string& path, const std::string& text) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(partial, path);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string descriptors = inherited_descriptors();
  if (const char* fds = std::getenv("PARLUNE_TEST_INSTALLER_FDS"))
    write_whole(fds, descriptors + "\n");
  const char* marker = std::getenv("PARLUNE_TEST_INSTALLER_MARKER");
  if (marker == nullptr) return 2;
  std::string lines;
  for (int i = 1; i < argc; ++i) lines += std::string(argv[i]) + '\n';
  write_whole(marker, lines);
  return 0;
}
