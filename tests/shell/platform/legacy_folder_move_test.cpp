/*
 * Runs `move_legacy_folders` against a temporary HOME and checks on disk where settings, database
 * and logs end up. The fixture's `SetUp` builds the old folders under `Library/Application
 * Support`; each test then moves them and asks `support::folder_in_use` which place now counts,
 * the old or the new one. The tests cover the plain move, the data root that stays, a refused
 * rename with a later retry, and symbolic links standing at the settings target.
 */
#include "shell/platform/legacy_folder_move.hpp"

#include <gtest/gtest.h>

#include "support/app_locations.hpp"
#include "support_lib/failing_rename.hpp"
#include "support_lib/files.hpp"
#include "support_lib/home_override.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::shell::platform {
namespace {

namespace fs = std::filesystem;

// An earlier version's folders below a fresh HOME: settings, a database with its journal, logs
// and a data root.
class LegacyFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database folder lies inside the settings folder, though their targets are separate:
    // `.config` for settings and `.local/share` for the database. A failed database move therefore
    // concerns the settings too.
    const fs::path identifier = support_ / "com.geo.tessellar";
    fs::create_directories(identifier / "data");
    fs::create_directories(support_ / "Tessellar" / "logs");
    fs::create_directories(support_ / "Tessellar" / "env" / "envs" / "geo");
    testing::write_file(identifier / "settings.json", R"({"language":"en"})");
    testing::write_file(identifier / "custom_templates.json", "[]");
    testing::write_file(identifier / "data" / "tessellar.db", "database pages");
    testing::write_file(identifier / "data" / "tessellar.db-wal", "journal");
    testing::write_file(support_ / "Tessellar" / "logs" / "tessellar_app.log", "old records\n");
    // The target lies outside HOME, so a move that followed the link would copy a foreign file
    // into the new log folder.
    fs::create_symlink("/etc/passwd", support_ / "Tessellar" / "logs" / "link");
  }

  std::vector<std::string> messages(const std::vector<FolderMoveNote>& notes, logs::Level level) {
    std::vector<std::string> texts;
    for (const auto& note : notes) {
      if (note.level == level) texts.push_back(note.message);
    }
    return texts;
  }

  // Members initialise in this order: `home_` must exist before `scope_` takes its pointer and
  // before `support_` is derived from it, and it is destroyed after both.
  const fs::path home_ = testing::make_temp_dir("home");
  const testing::HomeOverride scope_{home_.c_str()};
  const fs::path support_ = home_ / "Library" / "Application Support";
};

TEST_F(LegacyFolders, SettingsDatabaseAndLogsMoveOnceWithTheirContents) {
  const auto notes = move_legacy_folders(home_);
  EXPECT_EQ(messages(notes, logs::Level::Warn), std::vector<std::string>{});
  // Three notes stand for three moves: settings, database and logs. The data root adds none.
  ASSERT_EQ(messages(notes, logs::Level::Info).size(), 3u);

  const fs::path settings = support::folder_in_use(support::settings_folder_place(home_));
  const fs::path database = support::folder_in_use(support::database_folder_place(home_));
  const fs::path logs = support::folder_in_use(support::log_folder_place(home_));
  EXPECT_EQ(settings, home_ / ".config" / "com.geo.tessellar");
  EXPECT_EQ(database, home_ / ".local" / "share" / "com.geo.tessellar" / "data");
  EXPECT_EQ(logs, home_ / ".local" / "state" / "com.geo.tessellar" / "logs");
  EXPECT_EQ(testing::folder_entries(settings), (std::vector<std::string>{"custom_templates.json", "settings.json"}));
  EXPECT_EQ(testing::read_file(settings / "settings.json"), R"({"language":"en"})");
  EXPECT_EQ(testing::read_file(database / "tessellar.db"), "database pages");
  EXPECT_EQ(testing::read_file(database / "tessellar.db-wal"), "journal");
  EXPECT_EQ(testing::read_file(logs / "tessellar_app.log"), "old records\n");
  EXPECT_EQ(fs::read_symlink(logs / "link"), "/etc/passwd") << "a link moves as a link";
  EXPECT_FALSE(fs::exists(support_ / "com.geo.tessellar"));
  EXPECT_FALSE(fs::exists(support_ / "Tessellar" / "logs"));

  EXPECT_TRUE(move_legacy_folders(home_).empty()) << "nothing is left to move";
}

TEST_F(LegacyFolders, TheDataRootStaysWhereItIs) {
  move_legacy_folders(home_);
  EXPECT_EQ(support::folder_in_use(support::data_root_place(home_)), support_ / "Tessellar" / "env");
  EXPECT_TRUE(fs::is_directory(support_ / "Tessellar" / "env" / "envs" / "geo"));
  EXPECT_FALSE(fs::exists(home_ / ".local" / "share" / "Tessellar"));
}

TEST_F(LegacyFolders, AFailedMoveKeepsTheOldFolderInUseAndSaysWhy) {
  // Taken before the move, since the refusal is tied to this one path; settings and logs have
  // other targets and meet no forced failure.
  const fs::path target = support::database_folder_place(home_).current;
  {
    // Both the rename and the copy's final rename are refused.
    const testing::FailingRename refused(target);
    const auto notes = move_legacy_folders(home_);
    const auto warnings = messages(notes, logs::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    // The note names both full paths and ends with the system's text for EIO, the error the
    // refused rename gives.
    EXPECT_EQ(warnings[0], "迁移 " + (support_ / "com.geo.tessellar" / "data").string() + " → " + target.string() +
                               " 失败，继续使用原位置: " + std::generic_category().message(EIO));
  }
  EXPECT_EQ(support::folder_in_use(support::database_folder_place(home_)), support_ / "com.geo.tessellar" / "data");
  EXPECT_EQ(support::folder_in_use(support::settings_folder_place(home_)), support_ / "com.geo.tessellar")
      << "the settings stay with the database";
  EXPECT_EQ(testing::read_file(support_ / "com.geo.tessellar" / "data" / "tessellar.db"), "database pages");
  EXPECT_EQ(testing::folder_entries(target.parent_path()), std::vector<std::string>{}) << "no partial copy is left";
  EXPECT_EQ(support::folder_in_use(support::log_folder_place(home_)),
            home_ / ".local" / "state" / "com.geo.tessellar" / "logs")
      << "the logs move on their own";

  // The next start tries again.
  move_legacy_folders(home_);
  // `refused` went out of scope with the block above, so this second run moves the database and,
  // with it, the settings held back before.
  EXPECT_EQ(support::folder_in_use(support::database_folder_place(home_)), target);
  EXPECT_EQ(testing::read_file(target / "tessellar.db"), "database pages");
  EXPECT_EQ(support::folder_in_use(support::settings_folder_place(home_)), home_ / ".config" / "com.geo.tessellar");
}

TEST_F(LegacyFolders, ALinkToAFolderNotMadeYetIsFilledByTheMove) {
  // The chain runs from `.config/com.geo.tessellar` over `../dotfiles/hop` to `tessellar`, each
  // step read from the folder holding the link, and ends at `dotfiles/tessellar` below HOME. That
  // last folder is not created here; the move has to make it.
  const fs::path link = support::settings_folder_place(home_).current;
  const fs::path dotfiles = home_ / "dotfiles" / "tessellar";
  fs::create_directories(link.parent_path());
  // A relative link through a second link, as dotfile managers write them.
  fs::create_symlink("../dotfiles/hop", link);
  fs::create_directories(home_ / "dotfiles");
  fs::create_symlink("tessellar", home_ / "dotfiles" / "hop");

  const auto notes = move_legacy_folders(home_);
  EXPECT_EQ(messages(notes, logs::Level::Warn), std::vector<std::string>{});
  // The link itself must survive: a rename onto it would replace it and leave the dotfiles folder
  // without the settings.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(support::folder_in_use(support::settings_folder_place(home_)), link);
  EXPECT_EQ(testing::read_file(dotfiles / "settings.json"), R"({"language":"en"})");
  EXPECT_FALSE(fs::exists(support_ / "com.geo.tessellar"));
}

TEST_F(LegacyFolders, ALinkLeadingNowhereLeavesTheEarlierSettingsInUseWhileTheyCannotMove) {
  const fs::path link = support::settings_folder_place(home_).current;
  fs::create_directories(link.parent_path());
  fs::create_symlink(link.filename(), link);  // a link to itself never gets a folder
  move_legacy_folders(home_);
  // The looping link occupies the new place but resolves to no folder, so it must not win over the
  // old one that holds the files.
  EXPECT_EQ(support::folder_in_use(support::settings_folder_place(home_)), support_ / "com.geo.tessellar");
  EXPECT_EQ(testing::read_file(support_ / "com.geo.tessellar" / "settings.json"), R"({"language":"en"})");
}

}  // namespace
}  // namespace tessellar::shell::platform
