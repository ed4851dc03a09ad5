/*
 * Runs the whole application over a headless shell, from start-up to quitting, and judges it by
 * its window, its events, its answers and its log. Start-up failures are tested in child
 * processes, because they end in an exit status or a signal; the child prints its log and crash
 * report to stderr, where the death test matches them. The other tests use RunningApp, wait until
 * the window is shown, act through the shell and flush or stop before reading what was left
 * behind.
 */
#include "lib/run.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "executor/manager.hpp"
#include "lifecycle/open_files.hpp"
#include "logs/log_files.hpp"
#include "logs/logger.hpp"
#include "services/dashboard/gee/projects/ee_registration_poll.hpp"
#include "shell/app_folders.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/app_locations.hpp"
#include "support/json_text.hpp"
#include "support_lib/failing_rename.hpp"
#include "support_lib/files.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::lib {
namespace {

using shell::headless::HeadlessOptions;
using shell::headless::HeadlessShell;

// Ends at "log_dir=" because the folder that follows depends on the home of the run.
const std::string kStartLinePrefix =
    fmt::format("Tessellar started v0.4.1-beta.1 ({}/{}); log_dir=", kOperatingSystem, kArchitecture);

// Runs start-up over a headless shell to its end and describes what it left behind: the status,
// whether the start line was written, the log and the crash report.
std::string start_up_and_report(HeadlessOptions options) {
  // Handed over by move inside the builder below, which can therefore deliver the shell only once.
  auto owned = std::make_unique<HeadlessShell>(std::move(options));
  const int status = run_with_shell([&] { return shell::ShellResult<std::unique_ptr<shell::Shell>>(std::move(owned)); },
                                    StartupServices{});
  std::ostringstream report;
  const std::string log = testing::read_log_file();
  // The flag prints as 0 or 1, which the patterns of the death tests match as "start_line=0" or
  // "start_line=1".
  report << "status=" << status << "\nstart_line=" << (log.find(kStartLinePrefix) != std::string::npos) << "\n";
  report << "--log--\n" << log << "\n--crash--\n";
  for (const auto& entry : std::filesystem::directory_iterator(logs::app_log_dir())) {
    // The folder also holds the ordinary log, which is already in the report, so only names
    // starting with "crash-" are added.
    if (entry.path().filename().string().starts_with("crash-")) report << std::ifstream(entry.path()).rdbuf();
  }
  return report.str();
}

[[noreturn]] void exit_with_report(HeadlessOptions options) {
  const std::string report = start_up_and_report(std::move(options));
  // EXPECT_EXIT matches its pattern against stderr, so the report has to go there before the
  // process ends.
  std::cerr << report;
  // Any status other than 101 becomes 1, so a start-up that ended normally also fails the expected
  // exit code.
  std::exit(report.starts_with("status=101") ? 101 : 1);
}

TEST(RunDeathTest, SettingsThatCannotBeBuiltStopStartUpBeforeTheStartLine) {
  HeadlessOptions options;
  // Makes the lookup of the configuration folder fail with this text, which then ends both the log
  // line and the crash report.
  options.folder_failure = "no folder";
  EXPECT_EXIT(exit_with_report(options), ::testing::ExitedWithCode(101),
              "start_line=0\n.*\\[app\\]\\[ERROR\\] 配置初始化失败: 环境配置未能正确就绪。详情: "
              "无法解析应用配置目录 \\(app_config_dir\\): no folder\n.*--crash--\n.*【FATAL CRASH】.*"
              "Failed to setup app: 环境配置未能正确就绪。详情: 无法解析应用配置目录");
}

TEST(RunDeathTest, DatabaseOfANewerReleaseStopsStartUpAfterTheStartLine) {
  {
    // The inner block creates the database with its current schema, adds a migration numbered 5
    // while the application knows 4, and closes it again before the child opens the same file.
    auto folder = shell::application_data_folder();
    ASSERT_TRUE(folder);
    auto database = db::DbState::open_at(*folder / "data" / "tessellar.db");
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->with_conn([](db::Connection& conn) {
      return conn.execute_batch(
          "INSERT INTO schema_migrations (version, name, applied_at_ms) VALUES (5, 'from_the_future', 1)");
    }));
  }
  // Unlike failing settings, this failure comes after the start line. The pattern lists its parts
  // in the order of the report: flag, log, then crash report.
  EXPECT_EXIT(exit_with_report({}), ::testing::ExitedWithCode(101),
              "start_line=1\n.*Tessellar started.*\\[app\\]\\[ERROR\\] 数据库初始化失败: 本地数据库异常。详情: "
              "本地数据库 schema 版本过新：db=5, app=4\n.*--crash--\n.*【FATAL CRASH】.*Failed to setup app: "
              "本地数据库异常。详情: 本地数据库 schema 版本过新：db=5, app=4");
}

TEST(RunDeathTest, FailedShellBuildStopsStartUp) {
  EXPECT_EXIT(
      {
        const int status = run_with_shell(
            [] { return shell::ShellResult<std::unique_ptr<shell::Shell>>(shell::shell_fail("menu refused")); },
            StartupServices{});
        std::cerr << std::ifstream(logs::app_log_dir() / logs::kCurrentLogName).rdbuf();
        std::exit(status);
      },
      ::testing::ExitedWithCode(101),
      "\\[panic\\]\\[ERROR\\] 【FATAL CRASH】.*Tessellar 运行时遭遇致命错误，未能成功启动。: ShellError \\{ message: "
      "\"menu refused\" \\}");
}

// A fault while an earlier version's folders move, before any logger exists, still leaves a
// crash report, in the log folder in use at that moment: the earlier one while it has not moved.
class RunFolderMoveDeathTest : public ::testing::TestWithParam<bool> {};

TEST_P(RunFolderMoveDeathTest, AFaultWhileEarlierFoldersMoveLeavesACrashReport) {
  namespace fs = std::filesystem;
  // True stands for a home whose earlier log folder has not been moved yet.
  const bool earlier_logs = GetParam();
  // Parent and child must use the same home, or the parent would look for the report in a folder
  // the child never wrote to.
  const auto home = testing::share_home_with_death_test_child();
  const auto database = support::database_folder_place(home);
  const auto logs = support::log_folder_place(home);
  // Gives the start-up a database folder to move; without it the rename that carries the fault
  // would not take place.
  fs::create_directories(database.legacy);
  if (earlier_logs) fs::create_directories(logs.legacy);
  EXPECT_EXIT(
      {
        const testing::SignalOnRename fault(database.current, SIGSEGV);
        (void)run_with_shell(
            [] { return shell::ShellResult<std::unique_ptr<shell::Shell>>(std::make_unique<HeadlessShell>()); },
            StartupServices{});
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  std::vector<std::string> reports;
  // Everything in the folder is collected, not only crash files, so the size of one also shows
  // that no ordinary log had been opened.
  for (const auto& entry : fs::directory_iterator(earlier_logs ? logs.legacy : logs.current)) {
    reports.push_back(testing::read_file(entry.path()));
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with(
      "【FATAL CRASH】线程 Panic 导致程序崩溃!\n位置: [unknown:0:0]\n原因: 收到致命信号 SIGSEGV\n\nBacktrace:\n"))
      << reports[0];
  EXPECT_TRUE(fs::exists(database.legacy)) << "the move stopped where the fault came";
}

// Names the two variants, so a failure tells which folder layout it belongs to.
INSTANTIATE_TEST_SUITE_P(EarlierLogFolder, RunFolderMoveDeathTest, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "NotMovedYet" : "None"; });

TEST(Run, FreshStartRegistersStatesAndShowsTheMainWindow) {
  testing::RunningApp app;
  app.wait_until_shown();
  auto& shell = app.shell();

  const auto main = shell.window_snapshot("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(main->native_theme, shell::NativeTheme::FollowSystem);
  EXPECT_FALSE(main->position_was_set);
  const auto themes = shell.events_named("app-theme-changed");
  // Start-up announces the theme exactly once; a repeated announcement would fail here.
  ASSERT_EQ(themes.size(), 1U);
  EXPECT_EQ(themes[0].payload_json, R"({"preference":"system","systemTheme":"light","resolvedTheme":"light"})");

  const auto answer = shell.invoke_and_wait("get_startup_context");
  EXPECT_TRUE(answer.ok);
  // These are the values of a home without settings: the system theme, "en-US" and a welcome that
  // is not completed.
  EXPECT_EQ(answer.payload_json, R"({"version":"0.4.1-beta.1","theme":"system","systemTheme":"light",)"
                                 R"("resolvedTheme":"light","language":"en-US","welcomeCompleted":false})");
  // Stopped before the log is read, so that the lines of the whole run can be in the file.
  EXPECT_EQ(app.stop(), 0);

  const std::string log = testing::read_log_file();
  const auto start_line = log.find(kStartLinePrefix);
  const auto database_line = log.find("数据库已初始化 path=");
  ASSERT_NE(start_line, std::string::npos);
  ASSERT_NE(database_line, std::string::npos);
  // Positions in the log stand for order in time: the start line has to be written before the
  // database is opened.
  EXPECT_LT(start_line, database_line);
  EXPECT_NE(log.find("schema_version=4"), std::string::npos);
  EXPECT_NE(log.find("窗口编排完成，主窗口已显示"), std::string::npos);
}

TEST(Run, SecondInstanceRevealsTheWindowAndAnnouncesItsTemplates) {
  testing::RunningApp app;
  app.wait_until_shown();
  auto& shell = app.shell();
  // Hidden, as the menu's Hide leaves it (closing it would quit).
  shell.on_ui([&] { ASSERT_TRUE(shell.get_window("main")->hide()); });
  ASSERT_FALSE(shell.window_snapshot("main")->visible);

  // Of the four arguments only two are templates: the extension is matched whatever its letter
  // case, and the program and notes.txt are passed over.
  shell.send_second_instance({{"/opt/tessellar-studio", "b.vqt", "notes.txt", "/abs/a.VQT"}, "/home/u/launch"});
  const auto main = shell.window_snapshot("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  const auto opened = shell.events_named("tessellar-open-vqt");
  ASSERT_EQ(opened.size(), 1U);
  // The relative path belongs to the launch's folder, not to this instance's.
  EXPECT_EQ(opened[0].payload_json, R"({"paths":["/home/u/launch/b.vqt","/abs/a.VQT"]})");

  // A launch without templates must announce nothing. The flush lets any announcement still queued
  // arrive before the events are counted again.
  shell.send_second_instance({{"/opt/tessellar-studio"}, "/home/u"});
  shell.flush();
  EXPECT_EQ(shell.events_named("tessellar-open-vqt").size(), 1U);
  app.stop();
  EXPECT_NE(testing::read_log_file().find(
                "【单例】检测到第二实例启动请求；cwd=\"/home/u/launch\"; argv=[\"/opt/tessellar-studio\", \"b.vqt\", "
                "\"notes.txt\", \"/abs/a.VQT\"]"),
            std::string::npos);
}

TEST(Run, SecondInstanceWithManyTemplatesWritesShortRecordsAndHandsThemOverInBatches) {
  testing::RunningApp app;
  app.wait_until_shown();
  auto& shell = app.shell();
  constexpr std::size_t kFiles = 50'000;
  std::vector<std::string> argv = {"/opt/tessellar-studio"};
  for (std::size_t i = 0; i < kFiles; ++i) argv.push_back(fmt::format("/data/t{:05}.vqt", i));
  // Repeats the first path, so the argument list holds 50,002 entries while only 50,000 different
  // templates can be taken.
  argv.push_back("/data/t00000.vqt");

  shell.send_second_instance({argv, "/home/u"});
  shell.flush();
  const auto opened = shell.events_named("tessellar-open-vqt");
  ASSERT_EQ(opened.size(), 1U);
  const auto payload = support::parse_json(opened[0].payload_json);
  ASSERT_TRUE(payload);
  const auto& paths = payload->at("paths");
  // The event carries just the first batch, however many paths were passed.
  ASSERT_EQ(paths.size(), lifecycle::kOpenVqtBatch);
  EXPECT_EQ(paths.front(), "/data/t00000.vqt");
  // The page takes all of them from the queue, in answers of the same bound.
  std::size_t taken = 0;
  std::string last;
  for (;;) {
    const auto answer = shell.invoke_and_wait("take_pending_open_vqt_paths");
    const auto batch = support::parse_json(answer.payload_json);
    ASSERT_TRUE(batch && batch->is_array());
    // An empty array is the queue's sign that nothing is left, and the only regular way out of
    // this loop.
    if (batch->empty()) break;
    ASSERT_LE(batch->size(), lifecycle::kOpenVqtBatch);
    taken += batch->size();
    last = batch->back();
  }
  // Equal to the number of files and not one more: the repeated path is handed over once. The last
  // path shows that the order was kept.
  EXPECT_EQ(taken, kFiles);
  EXPECT_EQ(last, "/data/t49999.vqt");
  app.stop();

  const std::string log = testing::read_log_file();
  // Eight entries are written out and the rest counted: 50,002 arguments leave 49,994. The
  // announcement below lists paths without the program and the repeat, so 50,000 leave 49,992.
  EXPECT_NE(log.find("argv=[\"/opt/tessellar-studio\", \"/data/t00000.vqt\", \"/data/t00001.vqt\", "
                     "\"/data/t00002.vqt\", \"/data/t00003.vqt\", \"/data/t00004.vqt\", \"/data/t00005.vqt\", "
                     "\"/data/t00006.vqt\", … 49994 more]\n"),
            std::string::npos);
  EXPECT_NE(log.find("派发 tessellar-open-vqt: [\"/data/t00000.vqt\", \"/data/t00001.vqt\", \"/data/t00002.vqt\", "
                     "\"/data/t00003.vqt\", \"/data/t00004.vqt\", \"/data/t00005.vqt\", \"/data/t00006.vqt\", "
                     "\"/data/t00007.vqt\", … 49992 more]\n"),
            std::string::npos);
  // One complete list would break this bound by itself: 50,000 paths of 16 characters make
  // 800,000.
  EXPECT_LT(log.size(), 100'000U);
}

TEST(Run, ReopenAndOpenedFiles) {
  testing::RunningApp app;
  app.wait_until_shown();
  auto& shell = app.shell();
  shell.minimize("main");
  // A reopen has to undo the minimising as well as bring the window to the front.
  shell.send_run_event(shell::Reopen{true});
  EXPECT_FALSE(shell.window_snapshot("main")->minimized);
  EXPECT_TRUE(shell.window_snapshot("main")->focused);

  // Files arrive as URLs and are turned into paths, so "%20" becomes a blank. Both files of one
  // event share a single announcement, and the picture sent next causes none.
  shell.send_run_event(shell::FilesOpened{{"file:///data/one.vqt", "file:///data/two%20b.vqt"}});
  shell.send_run_event(shell::FilesOpened{{"file:///data/picture.png"}});
  shell.flush();  // the announcement is queued by the event's own job
  const auto opened = shell.events_named("tessellar-open-vqt");
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(opened[0].payload_json, R"({"paths":["/data/one.vqt","/data/two b.vqt"]})");
}

TEST(Run, LogRecordsReachThePagesCutToTheirLimitAndTheLogFileWhole) {
  testing::RunningApp app;
  app.wait_until_shown();
  logs::warn("app", "short");
  logs::warn("app", std::string(10'000, 'x'));
  auto& shell = app.shell();
  shell.flush();
  std::vector<support::Json> records;
  for (const auto& event : shell.events_named("log://log")) records.push_back(*support::parse_json(event.payload_json));
  // Start-up may have logged records of its own, so the two written here are looked for at the
  // end.
  ASSERT_GE(records.size(), 2U);
  const std::string short_one = records[records.size() - 2].at("message");
  const std::string long_one = records.back().at("message");
  EXPECT_TRUE(short_one.ends_with("[app][WARN] short")) << short_one;
  EXPECT_EQ(records.back().at("level"), 4);
  // Sizes are in bytes: the marker takes 6, as its ellipsis needs 3 in UTF-8, which makes 4102.
  // The logger's prefix counts towards the 4096.
  EXPECT_EQ(long_one.size(), 4096U + std::string_view(" […]").size());
  EXPECT_TRUE(long_one.ends_with(std::string(100, 'x') + " […]"));
  // The file gets all 10,000 characters up to the line's end, because the limit applies only to
  // what is forwarded.
  EXPECT_NE(testing::read_log_file().find(std::string(10'000, 'x') + "\n"), std::string::npos);
}

TEST(Run, CommandLineTemplatesAreQueuedWithoutAnnouncement) {
  HeadlessOptions options;
  // These are the arguments of this very process, unlike those a second instance sends to one that
  // is already running.
  options.process_arguments = {"/opt/tessellar-studio", "/data/start.vqt"};
  testing::RunningApp app(options);
  app.wait_until_shown();
  auto& shell = app.shell();
  EXPECT_TRUE(shell.events_named("tessellar-open-vqt").empty());
  // With no event sent, the page learns of the file only by asking for the queue.
  const auto taken = shell.invoke_and_wait("take_pending_open_vqt_paths");
  EXPECT_EQ(taken.payload_json, R"(["/data/start.vqt"])");
}

// A process that runs the application more than once, as the test programs do, quits each run
// when asked.
TEST(Run, EveryRunOfTheProcessQuitsWhenAsked) {
  const auto quits_logged = [] {
    const std::string log = testing::read_log_file();
    int count = 0;
    // The search goes on one byte after each match, so every occurrence is counted.
    for (auto at = log.find("应用退出"); at != std::string::npos; at = log.find("应用退出", at + 1)) ++count;
    return count;
  };
  // The log goes on from one run to the next, so after run n the quit line must be there n times.
  // Testing two runs shows that the first leaves nothing behind that blocks the second quit.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    testing::RunningApp app;
    app.wait_until_shown();
    app.shell().on_ui([&] { app.shell().request_quit(); });
    // Bounds the wait, so a quit that never begins fails in the check below with a clear message
    // before wait_until_ended is reached, which might otherwise not return.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (quits_logged() < run && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(quits_logged(), run) << "the quit of this run never began";
    EXPECT_EQ(app.wait_until_ended(), 0);
  }
}

}  // namespace
}  // namespace tessellar::lib
