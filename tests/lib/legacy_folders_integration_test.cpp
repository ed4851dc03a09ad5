/*
 * Starts the application over a home that holds only the earlier settings folder and checks that
 * the folder is moved before the settings are read.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/app_folders.hpp"
#include "support_lib/files.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::lib {
namespace {

namespace fs = std::filesystem;

TEST(LegacyFolders, AreMovedAtStartBeforeTheSettingsAreRead) {
  const fs::path old_folder = testing::test_home() / "Library" / "Application Support" / "com.geo.tessellar";
  fs::create_directories(old_folder);
  // Precondition: with only the old folder present the lookup returns it, so the settings stored
  // next land there.
  ASSERT_EQ(shell::application_config_folder().value(), old_folder) << "an earlier version's folder is in use";
  config::AppSettings earlier;
  earlier.language = "zh-CN";
  testing::store_settings(earlier);

  testing::RunningApp app;
  app.wait_until_shown();
  const fs::path settings = fs::path(std::getenv("XDG_CONFIG_HOME")) / "com.geo.tessellar";
  EXPECT_EQ(app.shell().app_config_dir().value(), settings);
  // A fresh start uses "en-US", so default settings could not pass for the moved ones.
  EXPECT_EQ(testing::stored_settings().language, "zh-CN");
  EXPECT_FALSE(fs::exists(old_folder));
  EXPECT_NE(testing::read_log_file().find("[app][INFO] 已迁移 " + old_folder.string() + " → " + settings.string()),
            std::string::npos);
}

}  // namespace
}  // namespace tessellar::lib
