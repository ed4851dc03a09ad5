/*
 * Drives logger setup against real temporary folders, then reads back what reached the file, the
 * console, the web view and the diagnostics stream. The first tests call init_logger with a fixed
 * clock and check rotation, pruning and the fallback when no file can be opened. The later ones
 * install the resulting plugin and check filtering, the line structure of records and when batched
 * records are written. The fixture owns the streams the sinks write to, so the logger has to be
 * uninstalled before the fixture goes away.
 */
#include "logs/logger_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <source_location>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "error/commands.hpp"
#include "logs/log_files.hpp"
#include "logs/panic_hook.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::logs {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

// Equals 10 * 1024 * 1024 bytes. A log of exactly this size is already rotated, while one byte
// less is left alone.
constexpr std::uintmax_t kThreshold = 10'485'760;

// A sparse file of the given size: rotation looks only at the size.
void make_file(const fs::path& path, std::uintmax_t size = 0) {
  // resize_file needs an existing file, so one byte is written first. The temporary stream closes
  // at the end of this statement, before the resize; with size 0 the byte is cut off again.
  std::ofstream(path).put('x');
  fs::resize_file(path, size);
}

using tessellar::testing::read_file;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

class LoggerSetupTest : public ::testing::Test {
 protected:
  // Neither nested folder exists yet, so tests that call init_at without creating them also rely
  // on setup making the whole path.
  void SetUp() override { dir_ = testing::make_temp_dir("logs") / "nested" / "logs"; }
  // The installed sinks point at console_ and web_view_, so they must be gone before those members
  // are destroyed.
  void TearDown() override { uninstall_logger(); }

  // Builds the logger without installing it. The clock always answers unix_time, which makes the
  // rotated file's name predictable, and the web view sink is replaced by a list of level and
  // line.
  LoggingPlugin init_at(std::int64_t unix_time) {
    LoggerEnvironment environment{dir_, [unix_time] { return system_clock::time_point(seconds(unix_time)); }, &console_,
                                  &diagnostics_};
    return init_logger(
        [this](Level level, std::string_view formatted) { web_view_.emplace_back(level, std::string(formatted)); },
        environment);
  }

  fs::path current() const { return dir_ / "tessellar_app.log"; }
  // The diagnostic expected whenever the file could be opened, whether or not a rotation took
  // place or failed before it.
  std::string opened_line() const { return fmt::format("[logs] 文件日志已打开: {}\n", current().string()); }

  fs::path dir_;
  std::ostringstream console_;
  std::ostringstream diagnostics_;
  std::vector<std::pair<Level, std::string>> web_view_;
};

TEST_F(LoggerSetupTest, RotatesFromExactlyTheThresholdOn) {
  struct Case {
    std::uintmax_t size;
    bool rotated;
  };
  for (const Case c : {Case{kThreshold, true}, Case{kThreshold - 1, false}}) {
    // Starts each case from an empty folder; otherwise the rotated file of the first case would
    // still exist when the second expects none.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    make_file(current(), c.size);

    init_at(1767225600);

    const auto rotated = dir_ / "tessellar_app_1767225600.log";
    EXPECT_EQ(fs::exists(rotated), c.rotated) << c.size;
    // After a rotation the current log is a new, empty file. Without one the old content is kept,
    // because opening the log does not truncate it.
    EXPECT_EQ(fs::file_size(current()), c.rotated ? 0 : c.size) << c.size;
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(rotated), c.size);
    }
    EXPECT_EQ(diagnostics_.str(), opened_line());
    // Both cases share the stream, and the comparison above expects exactly one message.
    diagnostics_.str("");
  }
}

TEST_F(LoggerSetupTest, RotationPrunesToTheFiveGreatestRotatedNames) {
  fs::create_directories(dir_);
  for (int s = 1000; s <= 1005; ++s) make_file(dir_ / fmt::format("tessellar_app_{}.log", s));
  // Counts as rotated and sorts after every name made of digits.
  make_file(dir_ / "tessellar_app_old.log");
  // Do not count.
  for (const char* name : {"tessellar_app.log.1", "Tessellar_app_1.log", "crash-7.log"}) make_file(dir_ / name);
  make_file(current(), kThreshold);

  init_at(2000);

  // Rotation adds 2000, making eight rotated names. Compared as text, the greatest five are old,
  // 2000, 1005, 1004 and 1003, so 1000 to 1002 are deleted. The three lookalike names and the new
  // current log are outside that count.
  EXPECT_EQ(names_in(dir_),
            (std::set<std::string>{"tessellar_app_1003.log", "tessellar_app_1004.log", "tessellar_app_1005.log",
                                   "tessellar_app_2000.log", "tessellar_app_old.log", "tessellar_app.log.1",
                                   "Tessellar_app_1.log", "crash-7.log", "tessellar_app.log"}));
}

TEST_F(LoggerSetupTest, WithoutRotationNoRotatedLogIsDeleted) {
  fs::create_directories(dir_);
  for (int s = 1000; s < 1008; ++s) make_file(dir_ / fmt::format("tessellar_app_{}.log", s));
  make_file(current(), kThreshold - 1);

  init_at(2000);

  // Eight rotated logs and the current one: more than five may remain, since pruning happens only
  // along with a rotation.
  EXPECT_EQ(names_in(dir_).size(), 9u);
}

TEST_F(LoggerSetupTest, FailedRenameKeepsTheOversizedLogAndPrunesNothing) {
  fs::create_directories(dir_);
  for (int s = 1000; s < 1007; ++s) make_file(dir_ / fmt::format("tessellar_app_{}.log", s));
  // A non-empty folder under the rotated name makes the rename fail.
  const auto rotated = dir_ / "tessellar_app_2000.log";
  fs::create_directories(rotated / "occupied");
  make_file(current(), kThreshold);

  const auto plugin = init_at(2000);

  EXPECT_EQ(diagnostics_.str(), fmt::format("[logs] 轮转失败 {} -> {}: {}\n", current().string(), rotated.string(),
                                            std::make_error_code(std::errc::is_a_directory).message()) +
                                    opened_line());
  EXPECT_EQ(fs::file_size(current()), kThreshold);
  // Seven rotated logs, the blocking folder and the current log are all still there.
  EXPECT_EQ(names_in(dir_).size(), 9u);
  // The file sink is present as well, so logging goes on into the oversized file.
  EXPECT_EQ(plugin.sinks.size(), 3u);
}

TEST_F(LoggerSetupTest, ClockBeforeTheEpochRotatesOntoSecondsZeroReplacingTheEarlierOne) {
  fs::create_directories(dir_);
  // Three bytes, so that the size alone tells this file from the one that replaces it.
  make_file(dir_ / "tessellar_app_0.log", 3);
  make_file(current(), kThreshold + 1);

  // One day before the epoch. The negative seconds become 0 in the file name instead of giving
  // tessellar_app_-86400.log.
  init_at(-86400);

  EXPECT_EQ(fs::file_size(dir_ / "tessellar_app_0.log"), kThreshold + 1);
}

TEST_F(LoggerSetupTest, WithoutALogFileTheConsoleAndWebViewSinksRemain) {
  struct Case {
    const char* name;
    // Prepares an obstacle below a fresh folder and answers the log folder to use.
    std::function<fs::path(const fs::path& base)> obstruct;
    std::errc error;
  };
  const std::vector<Case> cases = {
      {"log folder below a file",
       [](const fs::path& base) {
         make_file(base / "blocker");
         return base / "blocker" / "logs";
       },
       std::errc::not_a_directory},
      {"current log is a folder",
       [](const fs::path& base) {
         fs::create_directories(base / "logs" / "tessellar_app.log");
         return base / "logs";
       },
       std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    dir_ = c.obstruct(testing::make_temp_dir("obstructed"));
    diagnostics_.str("");

    const auto plugin = init_at(1);

    EXPECT_EQ(diagnostics_.str(), fmt::format("[logs] 无法打开文件日志 {}: {}（仅保留控制台输出）\n",
                                              current().string(), std::make_error_code(c.error).message()))
        << c.name;
    // The missing file sink is left out of the list rather than kept as one that fails on each
    // write.
    EXPECT_EQ(plugin.sinks.size(), 2u) << c.name;
  }
}

TEST_F(LoggerSetupTest, EveryRecordReachesTheThreeSinksAndDebugReachesNone) {
  install(init_at(1));

  write(Level::Debug, "app", "hidden");
  warn("app", "seen {}", 1);

  ASSERT_EQ(web_view_.size(), 1u);
  EXPECT_EQ(web_view_[0].first, Level::Warn);
  const auto& line = web_view_[0].second;
  EXPECT_TRUE(line.ends_with("[app][WARN] seen 1")) << line;
  EXPECT_EQ(console_.str(), line + "\n");
  // A warning is written out at once: the file holds it without an explicit flush.
  EXPECT_EQ(read_file(current()), line + "\n");
}

// Read back from the file as a reader of the log reads it: the front end's error record and the
// crash block span several lines, while a task's output line or a name holding a forged record
// stays inside its own.
TEST_F(LoggerSetupTest, RecordsThatSpanLinesAndOutsideTextThatCannotStartOne) {
  install(init_at(1));
  setup_panic_hook({dir_});
  // Begins with a line break followed by a complete record prefix, so it would read as a record of
  // its own wherever it was written unchanged. Its 1970 date sets it apart from the real stamps.
  const std::string forged = "\n[1970-01-01][00:00:01][app][ERROR] forged";
  info("cli_task", "[task-1][stdout] downloading" + forged);
  info("conda_template", "导出模板 name={}", "G" + forged);
  // A stack of three lines, the second shaped as a record.
  error::report_frontend_error(
      {"window", "boom" + forged, "at f (a.js:1:2)" + forged + "\nat g", "tessellar://localhost/app.js", 3, 9});
  EXPECT_THROW(panic("kaputt" + forged, std::source_location::current()), Panic);
  uninstall_logger();

  std::vector<std::string> lines;
  std::istringstream file(read_file(current()));
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  const std::regex record_start(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[)");
  std::vector<std::size_t> record_starts;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_FALSE(lines[i].starts_with("[1970-01-01]")) << lines[i];
    if (std::regex_search(lines[i], record_start)) record_starts.push_back(i);
  }
  // Two info calls, one front end error and one panic, despite the forged prefix in each of them.
  ASSERT_EQ(record_starts.size(), 4u) << read_file(current());
  // The header line, the [stack] line and three stack lines.
  EXPECT_EQ(record_starts[3] - record_starts[2], 5u) << "the front end's record";
  EXPECT_NE(lines[record_starts[2]].find("| boom\\n[1970-01-01]"), std::string::npos) << lines[record_starts[2]];
  EXPECT_EQ(lines[record_starts[2] + 1], "[stack]");
  EXPECT_EQ(lines[record_starts[2] + 2], "at f (a.js:1:2)");
  // Stack text keeps its line breaks, so a line shaped like a record is shifted by one space and
  // no longer matches at the line start.
  EXPECT_EQ(lines[record_starts[2] + 3], " [1970-01-01][00:00:01][app][ERROR] forged");
  EXPECT_EQ(lines[record_starts[2] + 4], "at g");
  EXPECT_TRUE(lines[record_starts[3]].ends_with("[panic][ERROR] 【FATAL CRASH】线程 Panic 导致程序崩溃!"));
  EXPECT_TRUE(lines[record_starts[3] + 1].starts_with("位置: [")) << lines[record_starts[3] + 1];
  EXPECT_EQ(lines[record_starts[3] + 2], "原因: kaputt\\n[1970-01-01][00:00:01][app][ERROR] forged");
  // The line before this one, at offset 3, is the blank line between the reason and the backtrace.
  EXPECT_EQ(lines[record_starts[3] + 4], "Backtrace:");
  EXPECT_GT(lines.size(), record_starts[3] + 5) << "a frame at least";
}

TEST_F(LoggerSetupTest, EachRecordIsWrittenBeforeTheCallReturnsAndABatchWaitsForItsEndOrAWarning) {
  install(init_at(1));
  const auto written = [this] { return read_file(current()); };

  info("app", "alone");
  EXPECT_TRUE(written().ends_with("[app][INFO] alone\n")) << written();
  EXPECT_EQ(console_.str(), written());

  {
    const RecordBatch batch;
    info("cli_task", "line 1");
    {
      const RecordBatch inner;
      info("cli_task", "line 2");
    }
    EXPECT_EQ(written().find("line 1"), std::string::npos) << "an inner batch's end writes nothing";
    // A warning does not wait for the batch to end: it writes itself and the records held so far,
    // oldest first.
    warn("cli_task", "line 3");
    const auto at_warning = written();
    EXPECT_TRUE(at_warning.find("line 1\n") < at_warning.find("line 2\n") &&
                at_warning.ends_with("[cli_task][WARN] line 3\n"))
        << at_warning;
    info("cli_task", "line 4");
    // Another thread's record takes the waiting ones with it, in their order.
    std::thread([] { info("app", "elsewhere"); }).join();
    const auto with_other = written();
    EXPECT_TRUE(with_other.find("line 4\n") < with_other.find("elsewhere\n")) << with_other;
    info("cli_task", "line 5");
    // The batch is still open after the two early writes, so new records are held again until its
    // scope ends.
    EXPECT_EQ(written().find("line 5"), std::string::npos);
  }
  EXPECT_TRUE(written().ends_with("[cli_task][INFO] line 5\n")) << written();
  EXPECT_EQ(console_.str(), written());
}

}  // namespace
}  // namespace tessellar::logs
