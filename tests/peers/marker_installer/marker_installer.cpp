// A stand-in update installer: writes its arguments, one a line, to the file named by
// PARLUNE_TEST_INSTALLER_MARKER (through a temporary name, so the marker appears whole).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* marker = std::getenv("PARLUNE_TEST_INSTALLER_MARKER");
  if (marker == nullptr) return 2;
  const std::string partial = std::string(marker) + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  }
  std::filesystem::rename(partial, marker);
  return 0;
}
