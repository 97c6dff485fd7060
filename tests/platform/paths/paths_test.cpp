// The XDG data folder and owner-only folder creation.
#include "parlune/paths/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace parlune::paths {
namespace {

namespace fs = std::filesystem;

// Checks the data folder lookup and private folder creation against the real environment and file
// system. SetUp empties a scratch folder named after the process id and notes HOME; tests then
// change the process-wide variables, and TearDown puts HOME back and deletes the folder.
class Paths : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("parlune-paths-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    fs::remove_all(root_);
  }
  fs::path root_;
  std::optional<std::string> saved_home_;
};

TEST_F(Paths, DataFolderFromXdgOrHome) {
  setenv("HOME", (root_ / "home").c_str(), 1);
  struct Case {
    const char* xdg;  // null: unset
    fs::path expected;
  };
  // Only an absolute XDG_DATA_HOME counts; unset, empty and relative values all fall back to HOME.
  const Case cases[] = {
      {"/srv/data", "/srv/data"},
      {nullptr, root_ / "home" / ".local" / "share"},
      {"", root_ / "home" / ".local" / "share"},
      {"relative/data", root_ / "home" / ".local" / "share"},
  };
  for (const auto& c : cases) {
    if (c.xdg)
      setenv("XDG_DATA_HOME", c.xdg, 1);
    else
      unsetenv("XDG_DATA_HOME");
    auto dir = local_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST_F(Paths, CreatesMissingFoldersOwnerOnlyAndLeavesExistingOnes) {
  fs::create_directories(root_ / "a");
  // Set explicitly because the umask trims the mode of a new folder: under 077 it would start as
  // 0700 and the 0755 check would fail.
  chmod((root_ / "a").c_str(), 0755);
  auto created = create_private_dirs(root_ / "a" / "b" / "c");
  ASSERT_TRUE(created) << created.error();
  auto mode = [](const fs::path& p) {
    struct stat info {};
    stat(p.c_str(), &info);
    // Drops the file type bits, so 040755 compares as 0755.
    return info.st_mode & 0777;
  };
  EXPECT_EQ(mode(root_ / "a"), 0755u);
  EXPECT_EQ(mode(root_ / "a" / "b"), 0700u);
  EXPECT_EQ(mode(root_ / "a" / "b" / "c"), 0700u);
  EXPECT_TRUE(create_private_dirs(root_ / "a" / "b" / "c"));
}

TEST_F(Paths, FolderBelowAFileFails) {
  // The temporary stream closes at the end of this statement, so the file exists before the call
  // below.
  std::ofstream(root_ / "file") << "x";
  auto created = create_private_dirs(root_ / "file" / "logs");
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("Not a directory"), std::string::npos) << created.error();
}

}  // namespace
}  // namespace parlune::paths
