/*
 * Checks that the log folder is derived from XDG_STATE_HOME, which must be set, and answered
 * without creating it, and that the version command gives the build's version.
 */
#include "commands/commands.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support_lib/temp_home.hpp"

namespace tessellar::commands {
namespace {

namespace fs = std::filesystem;

TEST(AppInfo, LogDirIsAnsweredWithoutCreatingIt) {
  const auto expected = fs::path(std::getenv("XDG_STATE_HOME")) / "com.geo.tessellar/logs";
  EXPECT_EQ(get_log_dir(), expected.string());
  EXPECT_FALSE(std::filesystem::exists(expected));
}

TEST(AppInfo, VersionIsTheBuildVersion) { EXPECT_EQ(get_app_version(), "0.4.1-beta.1"); }

}  // namespace
}  // namespace tessellar::commands
