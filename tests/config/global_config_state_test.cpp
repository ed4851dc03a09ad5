/*
 * Tests the shared settings holder, which keeps one document in memory and the same document in a
 * file. Each fixture test starts from a fresh folder, changes settings through mutate_and_persist
 * or save_settings_patch, and compares snapshot() with on_disk(). block_saves makes saving fail,
 * to show which of the two copies moves and whether the theme callback runs.
 */
#include "config/global_config_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "config/commands.hpp"
#include "support/json_record.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::config {
namespace {

namespace fs = std::filesystem;

// Leaves the other fields unset, so the patch asks for a theme and nothing else.
SettingsPatch theme_patch(std::string theme) {
  SettingsPatch patch;
  patch.theme = std::move(theme);
  return patch;
}

class GlobalConfigStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = GlobalConfigState::init(testing::make_temp_dir("config") / "com.geo.tessellar");
    ASSERT_TRUE(state.has_value());
    state_ = std::move(*state);
  }

  AppSettings on_disk() const {
    // Needs a settings file that exists and parses, since the result is dereferenced directly.
    return *support::read_json<AppSettings>(testing::read_file(state_->manager().settings_path));
  }

  // Every later save fails at its rename.
  void block_saves() const {
    // The file has to go first, as a folder cannot be made in its place. Renaming a file onto a
    // folder then fails with "Is a directory".
    fs::remove(state_->manager().settings_path);
    fs::create_directories(state_->manager().settings_path / "x");
  }

  std::unique_ptr<GlobalConfigState> state_;
};

TEST_F(GlobalConfigStateTest, InitOnAFreshFolderHoldsAndWritesTheDefaults) {
  EXPECT_EQ(state_->snapshot(), AppSettings{});
  EXPECT_EQ(on_disk(), AppSettings{});
}

TEST_F(GlobalConfigStateTest, ConcurrentWritersKeepEveryChange) {
  constexpr int kWriters = 8;
  constexpr int kChangesEach = 5;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop goes on changing it while the threads run.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kChangesEach; ++i) {
        const auto id = std::to_string(w) + "-" + std::to_string(i);
        ASSERT_TRUE(state_->mutate_and_persist([&](AppSettings& s) {
          s.gcloud.organizations.push_back({id, "", "", false});
        }));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // 8 writers with 5 changes each must leave 40 entries. If two writers started from the same old
  // document, one change would be lost and the count would be lower.
  EXPECT_EQ(state_->snapshot().gcloud.organizations.size(), static_cast<std::size_t>(kWriters * kChangesEach));
  EXPECT_EQ(on_disk(), state_->snapshot());
}

TEST_F(GlobalConfigStateTest, FailedSaveKeepsThePreviousDocumentUnlessTheWriterAsksToKeepItsChange) {
  block_saves();
  const auto kept_previous = state_->mutate_and_persist([](AppSettings& s) { s.language = "zh-CN"; });
  ASSERT_FALSE(kept_previous.has_value());
  EXPECT_EQ(kept_previous.error().detail, "替换配置文件失败: Is a directory");
  EXPECT_EQ(state_->snapshot().language, "en-US");

  // KeepChange affects memory only: the call still reports the failed save, but the new position
  // stays in the snapshot.
  const auto kept_change = state_->mutate_and_persist(
      [](AppSettings& s) {
        s.last_position = WindowPosition{3, 4};
      },
      GlobalConfigState::OnSaveFailure::KeepChange);
  ASSERT_FALSE(kept_change.has_value());
  EXPECT_EQ(state_->snapshot().last_position, (WindowPosition{3, 4}));
}

TEST_F(GlobalConfigStateTest, AChangeThatChangesNothingSavesNothingUnlessAKeptChangeWaitsForTheFile) {
  const auto saves = [](const testing::CapturedLog& log) {
    const auto messages = log.messages("config");
    return std::count_if(messages.begin(), messages.end(),
                         [](const std::string& m) { return m.starts_with("配置已持久化"); });
  };
  const auto place_window = [this](int x) {
    return state_->mutate_and_persist(
        [x](AppSettings& s) {
          s.last_position = WindowPosition{x, 4};
        },
        GlobalConfigState::OnSaveFailure::KeepChange);
  };
  {
    const testing::CapturedLog log;
    ASSERT_TRUE(place_window(1));
    ASSERT_TRUE(place_window(1));
    ASSERT_TRUE(state_->mutate_and_persist([](AppSettings& s) { s.language = "en-US"; }));
    // Of three calls only the first changes the document: the second repeats the position and the
    // third sets the language it already has.
    EXPECT_EQ(saves(log), 1);
  }
  block_saves();
  // The save fails but memory keeps {3, 4}, so the file is now behind.
  ASSERT_FALSE(place_window(3));
  fs::remove_all(state_->manager().settings_path);
  const testing::CapturedLog log;
  // This changes nothing in memory, yet it must save because the kept change has not reached the
  // file. The repeat after it finds both in step and is skipped, which gives one save in total.
  ASSERT_TRUE(place_window(3));
  ASSERT_TRUE(place_window(3));
  EXPECT_EQ(saves(log), 1);
  EXPECT_EQ(on_disk().last_position, (WindowPosition{3, 4}));
}

TEST_F(GlobalConfigStateTest, PatchSavesSwapsAndResyncsTheThemeOnlyWhenItCarriesOne) {
  int resyncs = 0;
  const ThemeResync resync = [&] {
    ++resyncs;
    EXPECT_EQ(state_->snapshot().theme, "system");  // the theme module reads the swapped-in document
  };

  // "system" is already the theme, so the resync depends on the patch carrying a theme, not on its
  // value changing.
  const auto same_theme = save_settings_patch(*state_, theme_patch("system"), resync);
  ASSERT_TRUE(same_theme.has_value());
  EXPECT_EQ(resyncs, 1);

  SettingsPatch language_patch;
  language_patch.language = "es-ES";
  const testing::CapturedLog log;
  const auto language = save_settings_patch(*state_, language_patch, resync);
  EXPECT_EQ(log.messages("config"),
            (std::vector<std::string>{"收到前端配置局部更新请求",
                                      "配置已持久化: " + state_->manager().settings_path.string()}));
  ASSERT_TRUE(language.has_value());
  EXPECT_EQ(language->language, "es-ES");
  // Still 1, as the language patch carries no theme.
  EXPECT_EQ(resyncs, 1);
  EXPECT_EQ(get_settings(*state_), *language);
  EXPECT_EQ(on_disk(), *language);
}

TEST_F(GlobalConfigStateTest, PatchWhoseSaveFailsChangesNothingAndSyncsNothing) {
  const AppSettings before = get_settings(*state_);
  block_saves();
  int resyncs = 0;
  // The resync follows a successful save, so a failed one leaves the theme module alone as well as
  // the settings.
  const auto patched = save_settings_patch(*state_, theme_patch("dark"), [&] { ++resyncs; });
  ASSERT_FALSE(patched.has_value());
  EXPECT_EQ(patched.error().kind, error::ErrorKind::Config);
  EXPECT_EQ(get_settings(*state_), before);
  EXPECT_EQ(resyncs, 0);
}

TEST(GlobalConfigState, InitReturnsTheFirstErrorUnchanged) {
  // The folder lookup's own failure is passed in place of a path; init stops there and only its
  // text gains a prefix.
  const auto state = GlobalConfigState::init(tl::unexpected(std::string("no folder")));
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().detail, "无法解析应用配置目录 (app_config_dir): no folder");
}

}  // namespace
}  // namespace tessellar::config
