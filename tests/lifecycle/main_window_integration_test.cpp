/*
 * Drives the main window through a headless shell and checks what comes out: emitted events,
 * window snapshots, log lines and the stored settings. The MainWindow cases start a whole
 * RunningApp, so settings meant for start-up are stored before it is constructed. The BareShell
 * cases start only the shell and call the lifecycle functions directly, mostly inside on_ui.
 * Failures are injected per window operation, or by putting a folder where the settings file
 * belongs.
 */
#include "lifecycle/main_window.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/global_config_state.hpp"
#include "lifecycle/commands.hpp"
#include "support/json_record.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/files.hpp"
#include "support_lib/running_app.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::lifecycle {
namespace {

using shell::headless::HeadlessOptions;

config::AppSettings settings_with_theme(std::string theme) {
  config::AppSettings settings;
  settings.theme = std::move(theme);
  return settings;
}

// Matches the text anywhere in the log, so whatever surrounds it on the line does not matter. In
// the looping tests the callers build the case's own value into the line, which keeps one case
// from passing on another's record.
bool log_has(const std::string& line) { return testing::read_log_file().find(line) != std::string::npos; }

TEST(MainWindow, StoredThemeIsNormalisedAndSavedBackAtStartUp) {
  struct Case {
    std::string stored;
    std::string saved;
    std::string event;
  };
  // Trimming is the only repair: "  dark  " becomes "dark". The match is case-sensitive, so "Dark"
  // is not accepted and becomes "system", which then resolves to "light" because the system theme
  // is light.
  const std::vector<Case> cases = {
      {"  dark  ", "dark", R"({"preference":"dark","systemTheme":"light","resolvedTheme":"dark"})"},
      {"Dark", "system", R"({"preference":"system","systemTheme":"light","resolvedTheme":"light"})"},
  };
  for (const auto& c : cases) {
    testing::store_settings(settings_with_theme(c.stored));
    {
      // This scope ends the app before the settings and the log are read back below.
      testing::RunningApp app;
      app.wait_until_shown();
      const auto themes = app.shell().events_named("app-theme-changed");
      ASSERT_EQ(themes.size(), 1U) << c.stored;
      EXPECT_EQ(themes[0].payload_json, c.event) << c.stored;
    }
    EXPECT_EQ(testing::stored_settings().theme, c.saved) << c.stored;
    EXPECT_TRUE(log_has("已持久化规范化后的主题偏好: " + c.saved)) << c.stored;
  }
}

TEST(MainWindow, SavedPositionIsRestoredOnlyOnAMonitor) {
  struct Case {
    std::int32_t x;
    std::int32_t y;
    bool restored;
  };
  // The two x values straddle the limit: 1839 is restored, while 1840 is skipped although its y is
  // 0. The y of 999 only shows that this value is still accepted; the table does not probe where y
  // stops being valid.
  const std::vector<Case> cases = {{1839, 999, true}, {1840, 0, false}};
  for (const auto& c : cases) {
    auto settings = settings_with_theme("system");
    settings.last_position = config::WindowPosition{c.x, c.y};
    testing::store_settings(settings);
    testing::RunningApp app;
    app.wait_until_shown();
    const auto main = app.shell().window_snapshot("main");
    // The flag tells a restore apart from a window that merely sits where the shell placed it, so
    // the skipped case needs no coordinates to compare.
    EXPECT_EQ(main->position_was_set, c.restored) << c.x;
    if (c.restored) {
      EXPECT_EQ(main->position.x, c.x);
      EXPECT_EQ(main->position.y, c.y);
    }
    app.stop();
    const std::string line = c.restored ? fmt::format("窗口已复位到物理坐标 ({}, {})", c.x, c.y)
                                        : fmt::format("历史坐标 ({}, {}) 不在当前显示器范围内，跳过复位", c.x, c.y);
    EXPECT_TRUE(log_has(line)) << line;
  }
}

// A Linux desktop has no Dock to bring a hidden window back from: closing quits, asking first
// while a task runs.
TEST(MainWindow, ClosingAsksWhileATaskRunsAndOtherwiseQuits) {
  const auto micromamba = toolchain::micromamba_bin(toolchain::tessellar_data_dir());
  std::filesystem::create_directories(micromamba.parent_path());
  testing::write_file(micromamba, "#!/bin/sh\nexec sleep 30\n");
  std::filesystem::permissions(micromamba, std::filesystem::perms::owner_all);
  HeadlessOptions options;
  // No position is stored beforehand, so finding exactly these coordinates in the settings later
  // shows that closing read them from the window.
  options.default_position = {300, 200};
  testing::RunningApp app(options);
  app.wait_until_shown();
  auto& shell = app.shell();
  const auto started = shell.invoke_and_wait(
      "start_cli_task", R"({"taskId":"long","tool":"micromamba","args":["run"],"cwd":null,"timeoutSecs":null})");
  ASSERT_TRUE(started.ok) << started.payload_json;

  EXPECT_FALSE(shell.press_close_button("main")) << "the window stays while a task runs";
  EXPECT_TRUE(shell.window_snapshot("main")->visible);
  const auto asked = app.wait_for_events("app-quit-requested");
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].payload_json, R"({"runningTasks":1})");
  // The position is saved even though this close only asked and the window stayed open.
  ASSERT_TRUE(testing::stored_settings().last_position);
  EXPECT_EQ(*testing::stored_settings().last_position, (config::WindowPosition{300, 200}));

  ASSERT_TRUE(shell.invoke_and_wait("stop_cli_task", R"({"taskId":"long"})").ok);
  // With the task stopped, the next close takes the quitting path. Making the position unreadable
  // shows that this failure is only logged and does not hold up hiding the window or ending the
  // app.
  shell.set_window_failure("main", shell::headless::WindowOp::OuterPosition, "no frame");
  // The result is false here as well, although the window is hidden and the app ends. It therefore
  // cannot tell asking from quitting; the visibility and the exit code do.
  EXPECT_FALSE(shell.press_close_button("main"));
  EXPECT_FALSE(shell.window_snapshot("main")->visible);
  EXPECT_EQ(app.wait_until_ended(), 0);
  EXPECT_TRUE(log_has("读取窗口位置失败: no frame"));
  EXPECT_TRUE(log_has("主窗口已隐藏（红灯关闭）"));
  EXPECT_TRUE(log_has("应用退出"));
}

TEST(MainWindow, EarlyBirdKeepsItsThemeWithALightFrame) {
  testing::store_settings(settings_with_theme(" early_bird "));
  HeadlessOptions options;
  // A dark system makes the result telling: a frame that followed the system would be dark, yet
  // early_bird pins it to light while the event still reports systemTheme as dark.
  options.system_appearance = shell::Appearance::Dark;
  testing::RunningApp app(options);
  app.wait_until_shown();
  EXPECT_EQ(app.shell().window_snapshot("main")->native_theme, shell::NativeTheme::Light);
  const auto themes = app.shell().events_named("app-theme-changed");
  ASSERT_EQ(themes.size(), 1U);
  EXPECT_EQ(themes[0].payload_json, R"({"preference":"early_bird","systemTheme":"dark","resolvedTheme":"early_bird"})");
}

TEST(MainWindow, SystemAppearanceIsFollowedOnlyWhileThePreferenceIsSystem) {
  struct Case {
    std::string preference;
    std::vector<std::string> events_after_switch;
  };
  const std::vector<Case> cases = {
      {"system", {R"({"preference":"system","systemTheme":"dark","resolvedTheme":"dark"})"}},
      {"light", {}},
  };
  for (const auto& c : cases) {
    testing::store_settings(settings_with_theme(c.preference));
    testing::RunningApp app;
    app.wait_until_shown();
    auto& shell = app.shell();
    // Start-up already emits one theme event, so only entries past this count belong to the
    // switch.
    const auto before = shell.events_named("app-theme-changed").size();
    shell.change_system_appearance(shell::Appearance::Dark);
    // The "light" case expects no new event, which means something only once the switch has been
    // processed.
    shell.flush();
    std::vector<std::string> after;
    const auto themes = shell.events_named("app-theme-changed");
    for (auto i = before; i < themes.size(); ++i) after.push_back(themes[i].payload_json);
    EXPECT_EQ(after, c.events_after_switch) << c.preference;
    // Under "system" the frame is left to follow the system and is not pinned to Dark after the
    // switch; a fixed "light" stays pinned.
    const auto expected_frame = c.preference == "system" ? shell::NativeTheme::FollowSystem : shell::NativeTheme::Light;
    EXPECT_EQ(shell.window_snapshot("main")->native_theme, expected_frame) << c.preference;
  }
}

TEST(MainWindow, ThemeIsReappliedAfterASettingsPatch) {
  testing::RunningApp app;
  app.wait_until_shown();
  auto& shell = app.shell();
  ASSERT_TRUE(shell.invoke_and_wait("patch_settings", R"({"patch":{"theme":" dark "}})").ok);
  shell.flush();
  const auto themes = shell.events_named("app-theme-changed");
  // Index 0 is the event from start-up and index 1 the one caused by the patch. The event and the
  // frame use the trimmed "dark", although the settings keep the spaces.
  ASSERT_EQ(themes.size(), 2U);
  EXPECT_EQ(themes[1].payload_json, R"({"preference":"dark","systemTheme":"light","resolvedTheme":"dark"})");
  EXPECT_EQ(shell.window_snapshot("main")->native_theme, shell::NativeTheme::Dark);
  EXPECT_EQ(testing::stored_settings().theme, " dark ") << "only start-up writes the normalised preference back";
}

TEST(MainWindow, StartupContextReadsWithoutWriting) {
  HeadlessOptions options;
  options.system_appearance = shell::Appearance::Dark;
  testing::RunningApp app(options);
  app.wait_until_shown();
  auto& shell = app.shell();

  // A fresh AppHandle over the same shell sees the main window; the settings come from a state of
  // its own, so the running app's normalised file stays out of the picture.
  shell::AppHandle handle(shell);
  auto folder = shell.app_config_dir();
  ASSERT_TRUE(folder);
  auto state = config::GlobalConfigState::init(*folder);
  ASSERT_TRUE(state);
  // "Dark" is not an accepted spelling, so the context reports "system", resolved to "dark" from
  // this shell's appearance. The snapshot at the end must still hold "Dark", since building the
  // context only reads.
  ASSERT_TRUE((*state)->mutate_and_persist([](config::AppSettings& s) { s.theme = "Dark"; }));
  const auto context = shell.on_ui([&] { return get_startup_context(handle, **state); });
  EXPECT_EQ(support::dump_compact(support::to_json(context)),
            R"({"version":"0.4.1-beta.1","theme":"system","systemTheme":"dark","resolvedTheme":"dark",)"
            R"("language":"en-US","welcomeCompleted":false})");
  EXPECT_EQ((*state)->snapshot().theme, "Dark");
}

}  // namespace
}  // namespace tessellar::lifecycle

namespace tessellar::lifecycle {
namespace {

// The main-window operations over a shell that runs no start-up of its own.
class BareShell : public ::testing::Test {
 protected:
  // Starts the shell with nothing to run, so no window is arranged until a test does it. With
  // with_settings false no GlobalConfigState is managed, and functions that look it up report an
  // error. Settings a test wants loaded must be stored before this call, because init runs here.
  void start(HeadlessOptions options, bool with_settings) {
    shell_ = std::make_unique<shell::headless::HeadlessShell>(std::move(options));
    shell_->start({});
    app_ = std::make_unique<shell::AppHandle>(*shell_);
    if (with_settings) {
      auto state = config::GlobalConfigState::init(*shell_->app_config_dir());
      ASSERT_TRUE(state);
      // Ownership passes to a shared_ptr given to the handle; tests get the state back by its type
      // through try_state.
      app_->manage(std::shared_ptr<config::GlobalConfigState>(std::move(*state)));
    }
  }
  // Runs after failed tests too, and shell_ is still null if start was never reached. The exit has
  // to be requested before it is waited for.
  void TearDown() override {
    if (shell_) {
      shell_->exit(0);
      shell_->wait_for_exit();
    }
  }

  // Members are destroyed in reverse order, so the handle goes before the shell it was built on.
  // Keep shell_ declared first.
  std::unique_ptr<shell::headless::HeadlessShell> shell_;
  std::unique_ptr<shell::AppHandle> app_;
};

TEST_F(BareShell, MissingMainWindowEndsTheArrangement) {
  HeadlessOptions without_window;
  // The settings state is present, which leaves the absent window as the reason for the error.
  without_window.windows = {};
  start(without_window, true);
  auto missing = shell_->on_ui([&] { return arrange_main_window(*app_); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail, "无法获取主窗口 main");
}

TEST_F(BareShell, FailedShowEndsTheArrangement) {
  start({}, true);
  // The injected text returns at the end of the error detail, so the cause reaches the caller
  // along with the step that failed.
  shell_->set_window_failure("main", shell::headless::WindowOp::Show, "no display");
  auto arranged = shell_->on_ui([&] { return arrange_main_window(*app_); });
  ASSERT_FALSE(arranged);
  EXPECT_EQ(arranged.error().kind, error::ErrorKind::Other);
  EXPECT_EQ(arranged.error().detail, "显示主窗口失败: no display");
}

TEST_F(BareShell, PositionNeedsTheSettingsState) {
  // The shell has its usual windows here; only the state is absent, and that is reported as an
  // error instead of the position being dropped silently.
  start({}, false);
  auto saved = persist_window_position(*app_, 1, 2);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().detail, "GlobalConfigState 尚未注入");
}

TEST_F(BareShell, RevealCarriesOnPastFailures) {
  start({}, true);
  // Capturing begins after start, so the exact list below holds only what revealing the window
  // logs.
  testing::CapturedLog log;
  // One step fails and a later one fails too. Both messages appear in that order and the window is
  // visible, so neither failure cuts the sequence short.
  shell_->set_window_failure("main", shell::headless::WindowOp::Unminimize, "u");
  shell_->set_window_failure("main", shell::headless::WindowOp::Focus, "f");
  shell_->on_ui([&] { reveal_main_window(*app_); });
  EXPECT_TRUE(shell_->window_snapshot("main")->visible);
  EXPECT_EQ(log.messages("lifecycle"),
            (std::vector<std::string>{"主窗口 unminimize 失败: u", "主窗口 set_focus 失败: f"}));
}

}  // namespace
}  // namespace tessellar::lifecycle

namespace tessellar::lifecycle {
namespace {

TEST_F(BareShell, FailedPositionSaveOnCloseKeepsThePositionInMemoryAndStillHides) {
  HeadlessOptions options;
  options.default_position = {640, 360};
  start(options, true);
  auto& settings = *app_->try_state<config::GlobalConfigState>();
  // A folder in the file's place makes every save of the settings fail.
  const auto settings_path = settings.manager().settings_path;
  // The file has to go first, since a folder cannot be created over it. The inner folder keeps the
  // outer one non-empty, so it cannot be removed the way an empty one could.
  std::filesystem::remove(settings_path);
  std::filesystem::create_directories(settings_path / "occupied");
  // Nothing else attaches the close handler in this fixture. The window also has to be shown
  // first, or finding it hidden after the close would prove nothing.
  shell_->on_ui([&] {
    auto window = shell_->get_window("main");
    attach_close_behavior(*app_, *window);
    ASSERT_TRUE(window->show());
  });

  testing::CapturedLog log;
  EXPECT_FALSE(shell_->press_close_button("main"));
  EXPECT_FALSE(shell_->window_snapshot("main")->visible);
  // A failed save does not roll the position back: memory holds {640, 360} while the disk has no
  // settings file. The theme written at arrangement behaves the other way round and stays
  // unchanged in memory when its save fails.
  ASSERT_TRUE(settings.snapshot().last_position);
  EXPECT_EQ(*settings.snapshot().last_position, (config::WindowPosition{640, 360}));
  const auto messages = log.messages("lifecycle");
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_TRUE(messages[0].starts_with("关闭时保存窗口位置失败: ")) << messages[0];
  EXPECT_EQ(messages[1], "主窗口已隐藏（红灯关闭）");
}

}  // namespace
}  // namespace tessellar::lifecycle

namespace tessellar::lifecycle {
namespace {

TEST_F(BareShell, FailedSaveOfTheNormalisedThemeEndsTheArrangementUnshown) {
  // Stored before start so that the state loads it. It normalises to "system", which differs from
  // the stored text and gives the arrangement something to write back.
  testing::store_settings(settings_with_theme("Dark"));
  start({}, true);
  auto& settings = *app_->try_state<config::GlobalConfigState>();
  const auto settings_path = settings.manager().settings_path;
  std::filesystem::remove(settings_path);
  std::filesystem::create_directories(settings_path / "occupied");

  // The write-back comes before the window is shown, so its failure returns early and leaves the
  // window hidden.
  auto arranged = shell_->on_ui([&] { return arrange_main_window(*app_); });
  ASSERT_FALSE(arranged);
  EXPECT_FALSE(shell_->window_snapshot("main")->visible);
  EXPECT_EQ(settings.snapshot().theme, "Dark");  // memory follows the file only after a save
}

}  // namespace
}  // namespace tessellar::lifecycle
