/*
 * Checks how the download folder is read from the user's XDG settings and when XDG_RUNTIME_DIR is
 * dropped. The download tests lay out a user-dirs.dirs file in temporary folders and compare it
 * with the answer of download_dir(home). The runtime test sets the variable, calls
 * drop_relative_runtime_dir() and reads the environment back.
 */
#include "support/xdg_dirs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support_lib/files.hpp"
#include "support_lib/home_override.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::support {
namespace {

namespace fs = std::filesystem;

TEST(DownloadDir, IsTheUserDirsDownloadFolderElseDownloadsInHome) {
  struct Case {
    const char* name;
    // nullopt leaves the file out altogether, which is a different case from a file without a
    // download line.
    std::optional<std::string> user_dirs;
    std::string expected;
  };
  const fs::path home = testing::make_temp_dir("home");
  const std::vector<Case> cases{
      {"no user-dirs file", std::nullopt, (home / "Downloads").string()},
      {"localised below HOME",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n",
       (home / "下载").string()},
      {"absolute with an escaped quote", "XDG_DOWNLOAD_DIR=\"/data/ada \\\"dl\\\"\"\n", "/data/ada \"dl\""},
      {"the last line counts", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\n  XDG_DOWNLOAD_DIR = \"$HOME/Téléchargements\"\n",
       (home / "Téléchargements").string()},
      {"HOME itself", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", home.string()},
      {"without a download line", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", (home / "Downloads").string()},
      {"unquoted, relative or another variable are not read",
       "XDG_DOWNLOAD_DIR=$HOME/x\nXDG_DOWNLOAD_DIR=\"dl\"\nXDG_DOWNLOAD_DIR=\"$HOMEx/y\"\nXDG_DOWNLOAD_DIRS=\"/z\"\n",
       (home / "Downloads").string()},
  };
  for (const auto& c : cases) {
    const testing::HomeOverride scope(home.c_str());
    const fs::path file = home / ".config" / "user-dirs.dirs";
    fs::create_directories(file.parent_path());
    // All cases share one home, so the file of the case before has to go; otherwise a case without
    // a file would read the old one.
    fs::remove(file);
    if (c.user_dirs) testing::write_file(file, *c.user_dirs);
    EXPECT_EQ(download_dir(home).string(), c.expected) << c.name;
  }
}

TEST(DownloadDir, ReadsTheUserDirsFileOfTheConfigBase) {
  const fs::path home = testing::make_temp_dir("home");
  const fs::path config = testing::make_temp_dir("config");
  const testing::HomeOverride scope(home.c_str());
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  fs::create_directories(home / ".config");
  // A decoy: both files name a download folder, and the differing names show which of the two was
  // read.
  testing::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/not this\"\n");
  testing::write_file(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
  EXPECT_EQ(download_dir(home), home / "下载");
}

TEST(RuntimeDir, OnlyARelativeValueIsTakenOutOfTheEnvironment) {
  struct Case {
    const char* value;
    // nullopt means the variable is gone, not that it is empty.
    std::optional<std::string> left;
  };
  const std::vector<Case> cases = {
      {"/run/user/1000", "/run/user/1000"},
      {"run", std::nullopt},
      {"./run", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    ::setenv("XDG_RUNTIME_DIR", c.value, 1);
    drop_relative_runtime_dir();
    const char* left = std::getenv("XDG_RUNTIME_DIR");
    // getenv gives null for an unset variable and "" for an empty one. The optional keeps them
    // apart, so the "" case passes only when the variable was really removed.
    EXPECT_EQ(left ? std::optional<std::string>(left) : std::nullopt, c.left) << c.value;
  }
}

}  // namespace
}  // namespace tessellar::support
