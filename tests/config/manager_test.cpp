/*
 * Tests loading and saving of settings.json on a real temporary folder. A load first distinguishes
 * three situations: no file gives defaults that are written out, a file that is not a valid
 * document is kept aside and replaced by defaults, and a file that cannot be read stops the load
 * and stays as it is. A save writes a temporary file and renames it over the old one, so a failed
 * save leaves the old content. A load also clears temporaries that interrupted saves left behind.
 */
#include "config/manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/json_record.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::config {
namespace {

namespace fs = std::filesystem;
using testing::folder_entries;
using testing::read_file;
using testing::write_file;

class ConfigManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last folder is deliberately not created, so a test without its own setup also covers
    // creating it.
    folder_ = testing::make_temp_dir("config") / "com.geo.tessellar";
    manager_ = *new_config_manager(folder_);
  }

  std::vector<std::string> error_messages() const {
    std::vector<std::string> out;
    for (const auto& record : log_->records()) {
      if (record.level == logs::Level::Error) out.push_back(record.target + ": " + record.message);
    }
    return out;
  }

  // Held by pointer so that a test can end one capture and start another.
  std::unique_ptr<testing::CapturedLog> log_ = std::make_unique<testing::CapturedLog>();
  fs::path folder_;
  ConfigManager manager_;
};

TEST_F(ConfigManagerTest, NoFolderAndNoFileGiveTheDefaultsWrittenToDisk) {
  const auto loaded = load_settings(manager_);
  ASSERT_TRUE(loaded.has_value()) << error::display_text(loaded.error());
  EXPECT_EQ(*loaded, AppSettings{});
  EXPECT_EQ(manager_.settings_path, folder_ / "settings.json");
  EXPECT_EQ(read_file(manager_.settings_path), settings_file_text(AppSettings{}));
  // The file ends at the closing brace, without a line break.
  EXPECT_EQ(read_file(manager_.settings_path).back(), '}');
  // No temporary file is left beside the settings after a save.
  EXPECT_EQ(folder_entries(folder_), std::vector<std::string>{"settings.json"});
  const auto path = manager_.settings_path.string();
  EXPECT_EQ(
      log_->messages("config"),
      (std::vector<std::string>{"配置文件路径: " + path, "未检测到配置文件，初始化默认配置", "配置已持久化: " + path}));
}

TEST_F(ConfigManagerTest, UnreadableDocumentIsKeptAsideAndReplacedByTheDefaults) {
  // Columns count from 1 and point to where the parser notices the problem. In the second case
  // that is the closing brace, character 20, since the field could still have come until then; in
  // the duplicate case it is the end of the second "theme" key, also character 20.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"language":"en-US"})", "missing field `theme` at line 1 column 20"},
      {R"({"theme":null,"language":"en-US"})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"theme":"a","theme":"b","language":"en-US"})", "duplicate field `theme` at line 1 column 20"},
      {R"({"theme":"a","language":"en-US"} {})", "trailing characters at line 1 column 34"},
      {R"({"theme":"a","language":"b","conda":{"auto_activate":true}})",
       "missing field `default_environment` at line 1 column 58"},
      {R"({"theme":"a","language":"b","gcloud":{"executable_path":"","current_project":"","active_account":"",)"
       R"("organizations":[{"displayName":"d"}]}})",
       "missing field `organizationId` at line 1 column 136"},
  };
  for (const auto& [text, complaint] : cases) {
    // Removes the copy kept in the previous round, as the check below expects exactly two files.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    write_file(manager_.settings_path, text);
    // Ends the old capture before the next is made; assigning directly would build the new one
    // while the old still exists.
    log_.reset();  // a fresh capture for each document
    log_ = std::make_unique<testing::CapturedLog>();

    const auto loaded = load_settings(manager_);
    ASSERT_TRUE(loaded.has_value()) << text;
    EXPECT_EQ(*loaded, AppSettings{}) << text;
    EXPECT_EQ(read_file(manager_.settings_path), settings_file_text(AppSettings{})) << text;
    EXPECT_EQ(error_messages(), std::vector<std::string>{"config: 配置文件损坏，回滚到默认值: " + complaint});

    const auto names = folder_entries(folder_);
    ASSERT_EQ(names.size(), 2u) << text;
    // "settings.json" is a prefix of the kept copy's name, so it comes first in name order and the
    // copy second.
    EXPECT_TRUE(names[1].starts_with("settings.json.invalid-")) << names[1];
    EXPECT_EQ(read_file(folder_ / names[1]), text);
  }
}

TEST_F(ConfigManagerTest, SecondInvalidFileInTheSameSecondDoesNotOverwriteTheFirstKeptOne) {
  fs::create_directories(folder_);
  write_file(manager_.settings_path, "first");
  ASSERT_TRUE(load_settings(manager_).has_value());
  write_file(manager_.settings_path, "second");
  ASSERT_TRUE(load_settings(manager_).has_value());

  // The names do not tell which file was kept first, so the contents are collected and sorted.
  // Both must be there even when the two loads fall in the same second.
  std::vector<std::string> kept;
  for (const auto& name : folder_entries(folder_)) {
    if (name != "settings.json") kept.push_back(read_file(folder_ / name));
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"first", "second"}));
}

TEST_F(ConfigManagerTest, OlderDocumentLoadsAndTheNextSaveDropsUnknownKeys) {
  fs::create_directories(folder_);
  // A repeated key that the document does not declare is skipped like any other unknown key.
  write_file(manager_.settings_path, R"({"theme":"dark","language":"fr-FR","legacy":{"a":1},"legacy":2})");
  const auto loaded = load_settings(manager_);
  ASSERT_TRUE(loaded.has_value());
  // A section that is missing altogether takes its defaults without an error, unlike a section
  // that is present but lacks a field.
  EXPECT_EQ(loaded->conda, CondaConfig{});
  EXPECT_TRUE(error_messages().empty());

  ASSERT_TRUE(save_settings(manager_, *loaded).has_value());
  const auto saved = read_file(manager_.settings_path);
  // Only declared fields are written, so the keys skipped on load are gone after the save.
  EXPECT_EQ(saved.find("legacy"), std::string::npos);
  EXPECT_EQ(*support::read_json<AppSettings>(saved), *loaded);
}

TEST_F(ConfigManagerTest, FileThatCannotBeReadStopsTheLoadAndStaysUntouched) {
  fs::create_directories(folder_);
  // The byte 0xFF cannot occur in UTF-8. This counts as a failed read, not as a damaged document,
  // so the file is neither replaced nor copied aside.
  write_file(manager_.settings_path, "{\"theme\":\"\xFF\"}");
  const auto not_utf8 = load_settings(manager_);
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().kind, error::ErrorKind::Config);
  EXPECT_EQ(not_utf8.error().detail, "读取配置失败: stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(manager_.settings_path), "{\"theme\":\"\xFF\"}");

  // Metadata that cannot be read is not a missing file: nothing is written over it.
  fs::remove(manager_.settings_path);
  // The link points to itself, so following it fails with a loop error although an entry of that
  // name exists.
  fs::create_symlink("settings.json", manager_.settings_path);
  const auto looping = load_settings(manager_);
  ASSERT_FALSE(looping.has_value());
  EXPECT_EQ(looping.error().detail, "读取配置失败: Too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink(manager_.settings_path));
  EXPECT_EQ(folder_entries(folder_), std::vector<std::string>{"settings.json"});

  // A FIFO in its place fails at once instead of waiting for a writer, and stays.
  fs::remove(manager_.settings_path);
  // Opening a FIFO for reading normally blocks until a writer appears, which would hang the load.
  ASSERT_EQ(mkfifo(manager_.settings_path.c_str(), 0600), 0);
  const auto fifo = load_settings(manager_);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().detail, "读取配置失败: not a regular file");
  EXPECT_TRUE(fs::is_fifo(manager_.settings_path));
}

TEST_F(ConfigManagerTest, SaveThatCannotRenameLeavesTheOldContentAndNoTemporaryFile) {
  fs::create_directories(manager_.settings_path / "keep");  // a folder cannot be replaced by the file
  write_file(manager_.settings_path / "keep" / "old", "old");

  const auto saved = save_settings(manager_, AppSettings{});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, error::ErrorKind::Config);
  EXPECT_EQ(saved.error().detail, "替换配置文件失败: Is a directory");
  EXPECT_EQ(read_file(manager_.settings_path / "keep" / "old"), "old");
  // The temporary file was written before the rename failed, so the save has to remove it again.
  EXPECT_EQ(folder_entries(folder_), std::vector<std::string>{"settings.json"});
}

TEST_F(ConfigManagerTest, FolderThatCannotBeCreatedFailsTheSave) {
  write_file(folder_.parent_path() / "blocker", "");
  // Making the manager succeeds although its folder can never exist below a regular file; the
  // error appears when a save tries to create the folder.
  const auto manager = *new_config_manager(folder_.parent_path() / "blocker" / "inner");
  const auto saved = save_settings(manager, AppSettings{});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, error::ErrorKind::Config);
  EXPECT_EQ(saved.error().detail, "无法创建配置目录: Not a directory");
}

TEST_F(ConfigManagerTest, LinkToAFolderNotMadeYetGetsItsFolder) {
  const fs::path target = folder_.parent_path() / "dotfiles" / "tessellar";
  // The link dangles at first. The load must create the folder it leads to and keep the link, so
  // that settings kept elsewhere through a link go on working.
  fs::create_symlink(target, folder_);
  ASSERT_TRUE(load_settings(manager_).has_value());
  EXPECT_TRUE(fs::is_symlink(folder_));
  EXPECT_EQ(read_file(target / "settings.json"), settings_file_text(AppSettings{}));
}

// Sets the entry's own times (a link's, not its target's) an hour back.
void age_an_hour(const fs::path& entry) {
  const timespec hour_ago{::time(nullptr) - 3600, 0};
  const timespec times[2] = {hour_ago, hour_ago};
  ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << entry;
}

// A start removes what writes killed halfway left beside the settings, and nothing else: not a
// write in progress, not a link or what it leads to, not a file of another name or kind.
TEST_F(ConfigManagerTest, AStartRemovesOnlyTheTemporariesOfInterruptedWrites) {
  fs::create_directories(folder_);
  write_file(folder_ / "settings.json", settings_file_text(AppSettings{}));
  const fs::path outside = folder_.parent_path() / "outside";
  write_file(outside, "theirs");
  enum class Kind { File, Link, Folder, HardLink };
  struct Case {
    const char* name;
    Kind kind;
    // Whether the entry is given times an hour back; a recent one could belong to a write still in
    // progress.
    bool old;
    bool removed;
  };
  // A removable name is ".tmp" plus exactly six letters or digits: Ab12Cd fits, Ab12C has five,
  // Ab12Cde has seven and Ab_2Cd holds an underscore. The link, folder and hard link entries have
  // fitting names and are old, so only their kind saves them.
  const Case cases[] = {
      {".tmpAb12Cd", Kind::File, true, true},    {".tmpZZ9900", Kind::File, true, true},
      {".tmpAb12Ce", Kind::File, false, false},  {".tmpAb12C", Kind::File, true, false},
      {".tmpAb12Cde", Kind::File, true, false},  {".tmpAb_2Cd", Kind::File, true, false},
      {"x.tmpAb12Cd", Kind::File, true, false},  {".tmpLinkTo", Kind::Link, true, false},
      {".tmpFolder", Kind::Folder, true, false}, {".tmpHard01", Kind::HardLink, true, false},
  };
  for (const auto& c : cases) {
    const fs::path entry = folder_ / c.name;
    switch (c.kind) {
      case Kind::File: write_file(entry, "{\"half\":"); break;
      case Kind::Link: fs::create_symlink(outside, entry); break;
      case Kind::Folder: fs::create_directory(entry); break;
      // This is a regular file by type, but it shares its data with a second name outside the
      // folder, which sets it apart from a temporary.
      case Kind::HardLink: fs::create_hard_link(outside, entry); break;
    }
    // Comes after creation, which would otherwise set the times back to now.
    if (c.old) age_an_hour(entry);
  }

  ASSERT_TRUE(load_settings(manager_).has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // symlink_status looks at the link itself, so the result does not depend on its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(folder_ / c.name)), !c.removed);
    // Each removal is logged once with its path, and entries left alone are not mentioned.
    EXPECT_EQ(log_->count(logs::Level::Info, "config", "已清理中断写入遗留的临时文件: " + (folder_ / c.name).string()),
              c.removed ? 1 : 0);
  }
  EXPECT_EQ(read_file(outside), "theirs");
}

TEST(ConfigManager, ShellWithoutConfigurationFolderIsAConfigError) {
  // With no folder to work in, the failure comes from making the manager, before a load or save is
  // possible.
  const auto manager = new_config_manager(tl::unexpected(std::string("no home")));
  ASSERT_FALSE(manager.has_value());
  EXPECT_EQ(manager.error().kind, error::ErrorKind::Config);
  EXPECT_EQ(manager.error().detail, "无法解析应用配置目录 (app_config_dir): no home");
}

}  // namespace
}  // namespace tessellar::config
