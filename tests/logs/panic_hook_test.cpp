/*
 * Checks what a crash leaves on disk, by letting child processes die and reading the crash file or
 * log from the parent. Parameterised cases cover panics, uncaught exceptions and fatal signals,
 * including signals that arrive through another handler. Further death tests cover a log folder
 * that moves after the hook is installed and records logged just before the process ends. The last
 * tests panic inside the test process, where the Panic can be caught and the logged record
 * compared with the file.
 */
#include "logs/panic_hook.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "logs/logger_setup.hpp"
#include "support/app_locations.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::logs {
namespace {

namespace fs = std::filesystem;

using tessellar::testing::read_file;

// With the error_code overload a folder that does not exist gives an empty result instead of an
// exception, so a missing report shows up as a failed count.
std::vector<fs::path> crash_files_in(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().starts_with("crash-")) found.push_back(entry.path());
  }
  return found;
}

// The fixed part of a report up to its first backtrace frame. The frames vary between builds and
// runs, so callers compare this as a prefix.
std::string expected_head(std::string_view location, std::string_view reason) {
  return fmt::format("【FATAL CRASH】线程 Panic 导致程序崩溃!\n位置: [{}]\n原因: {}\n\nBacktrace:\n", location, reason);
}

// The child of a death test runs the test again in a fresh process with a HOME of its own; the
// folder travels through the environment so that parent and child look at the same one.
fs::path death_test_log_dir() {
  constexpr const char* kVariable = "TESSELLAR_DEATH_TEST_LOG_DIR";
  if (const char* dir = std::getenv(kVariable)) return dir;
  const auto dir = testing::make_temp_dir("crash") / "Tessellar" / "logs";
  ::setenv(kVariable, dir.c_str(), 1);
  return dir;
}

// One shared location, handed to panic and also used to build the expected text, so edits that
// shift lines cannot make the two disagree.
const std::source_location kPanicSite = std::source_location::current();

// One way to crash, the signal the process must die from, and the location and reason its report
// must show. Only a panic carries a location; the other cases expect unknown:0:0.
struct CrashCase {
  const char* name;
  std::function<void()> crash;
  int signal;
  std::string location;
  std::string reason;
};

// Runs `body` on a worker thread, from which an exception that escapes ends the process.
void on_worker(const std::function<void()>& body) { std::thread(body).join(); }

// Installs a handler over the crash hook's that passes every signal on to it, as the web
// engine's JavaScript runtime does for the faults it does not own.
void chain_over_the_crash_hook(int number) {
  // Static because a lambda converts to the plain function pointer that sigaction takes only when
  // it captures nothing.
  static struct sigaction previous {};
  struct sigaction chaining {};
  chaining.sa_sigaction = [](int signal, siginfo_t*, void*) { previous.sa_handler(signal); };
  ::sigemptyset(&chaining.sa_mask);
  // SA_SIGINFO selects the three-argument sa_sigaction member set above.
  chaining.sa_flags = SA_SIGINFO;
  ::sigaction(number, &chaining, &previous);
}

const std::vector<CrashCase>& crash_cases() {
  // Allocated once and never freed, so the reference stays valid even while the process is
  // shutting down.
  static const auto& cases = *new std::vector<CrashCase>{
      {"PanicHelper", [] { on_worker([] { panic("boom", kPanicSite); }); }, SIGABRT,
       fmt::format("{}:{}:{}", kPanicSite.file_name(), kPanicSite.line(), kPanicSite.column()), "boom"},
      {"UncaughtException", [] { on_worker([] { throw std::runtime_error("bad state"); }); }, SIGABRT, "unknown:0:0",
       "bad state"},
      {"PayloadWithoutText", [] { on_worker([] { throw 42; }); }, SIGABRT, "unknown:0:0",
       "无法解析的自定义 Panic 信息"},
      {"SegmentationFault", [] { std::raise(SIGSEGV); }, SIGSEGV, "unknown:0:0", "收到致命信号 SIGSEGV"},
      {"Abort", [] { std::abort(); }, SIGABRT, "unknown:0:0", "收到致命信号 SIGABRT"},
      {"SegmentationFaultThroughAnotherHandler",
       [] {
         // Runs inside the crash step, after setup_panic_hook, so the handler saved as previous is
         // the crash hook's. Chaining earlier would put the hook on top and leave the pass-through
         // path untested.
         chain_over_the_crash_hook(SIGSEGV);
         std::raise(SIGSEGV);
       },
       SIGSEGV, "unknown:0:0", "收到致命信号 SIGSEGV"},
      {"BusErrorThroughAnotherHandlerOnAWorker",
       [] {
         // Handlers belong to the whole process, so the one set here also serves the worker, while
         // raise delivers the signal to the calling thread.
         chain_over_the_crash_hook(SIGBUS);
         on_worker([] { std::raise(SIGBUS); });
       },
       SIGBUS, "unknown:0:0", "收到致命信号 SIGBUS"},
  };
  return cases;
}

class CrashReportDeathTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CrashReportDeathTest, LeavesTheCrashBlockInACrashFile) {
  const auto& c = crash_cases().at(GetParam());
  const auto dir = death_test_log_dir();
  // Clears reports of earlier cases, which share this folder. The child does this too, but before
  // it crashes, so its own report survives for the parent to read.
  fs::remove_all(dir);

  EXPECT_EXIT(
      {
        setup_panic_hook({dir});
        c.crash();
      },
      ::testing::KilledBySignal(c.signal), "");

  const auto files = crash_files_in(dir);
  // Exactly one: a panic on a worker ends in SIGABRT as well, and that signal must not add a
  // second report.
  ASSERT_EQ(files.size(), 1u);
  const auto text = read_file(files[0]);
  const auto head = expected_head(c.location, c.reason);
  ASSERT_TRUE(text.starts_with(head)) << text;
  // A view into text, which has to outlive it.
  const auto backtrace = std::string_view(text).substr(head.size());
  // A real backtrace names this program, with the report's final line break after it.
  EXPECT_NE(backtrace.find("tessellar_unit_tests"), std::string_view::npos) << text;
  EXPECT_TRUE(backtrace.ends_with("\n") && !backtrace.ends_with("\n\n")) << text;
}

// The parameter is an index into crash_cases(), and the case's name becomes the test's suffix, so
// names must be unique and valid in a test name.
INSTANTIATE_TEST_SUITE_P(Crashes, CrashReportDeathTest, ::testing::Range<std::size_t>(0, crash_cases().size()),
                         [](const auto& param_info) { return std::string(crash_cases().at(param_info.param).name); });

// A hook installed while an earlier version's log folder is still in use writes each crash where
// the folder is when the crash comes: still in the earlier place, or in the current one once the
// folder moved there.
TEST(PanicHookDeathTest, WritesTheCrashReportWhereTheLogFolderIsWhenTheCrashComes) {
  struct Case {
    const char* name;
    bool moved;
    void (*crash)();
  };
  const Case cases[] = {
      {"panic before the move", false, [] { panic("boom"); }},
      {"panic after the move", true, [] { panic("boom"); }},
      {"fatal signal before the move", false, [] { std::raise(SIGSEGV); }},
      {"fatal signal after the move", true, [] { std::raise(SIGSEGV); }},
  };
  const auto place = support::log_folder_place(tessellar::testing::share_home_with_death_test_child());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(place.current);
    fs::remove_all(place.legacy);
    // Only the earlier folder exists when the hook is installed, as before a move.
    fs::create_directories(place.legacy);
    EXPECT_EXIT(
        {
          setup_panic_hook();
          if (c.moved) {
            // rename does not create missing parent folders.
            fs::create_directories(place.current.parent_path());
            fs::rename(place.legacy, place.current);
          }
          try {
            c.crash();
          } catch (const Panic&) {
            // A panic throws once its report is written. Leaving here at once keeps the exception
            // from escaping the death test statement, while the signal cases never reach this
            // point.
            std::_Exit(0);
          }
        },
        [](int) { return true; }, "");
    EXPECT_EQ(crash_files_in(c.moved ? place.current : place.legacy).size(), 1u);
    // The other folder must not be created again by the report.
    EXPECT_FALSE(fs::exists(c.moved ? place.legacy : place.current));
  }
}

TEST(PanicHookDeathTest, RecordsStillWaitingInABatchReachTheLogFileBeforeAFatalSignal) {
  const auto dir = death_test_log_dir();
  fs::remove_all(dir);
  EXPECT_EXIT(
      {
        std::ostringstream console;
        install(init_logger({}, LoggerEnvironment{dir, system_now, &console, &console}));
        setup_panic_hook({dir});
        const RecordBatch batch;
        info("app", "last words");
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const auto log = read_file(dir / kCurrentLogName);
  // The signal ends the process without unwinding, so the batch's destructor never runs; the crash
  // handling itself has to write the held record.
  EXPECT_TRUE(log.ends_with("[app][INFO] last words\n")) << log;
  EXPECT_EQ(crash_files_in(dir).size(), 1u);
}

// No handler runs for SIGKILL: the record is in the file because the call wrote it there.
TEST(LogFileDeathTest, ARecordLoggedJustBeforeAKillIsInTheFile) {
  const auto dir = death_test_log_dir();
  fs::remove_all(dir);
  EXPECT_EXIT(
      {
        std::ostringstream console;
        install(init_logger({}, LoggerEnvironment{dir, system_now, &console, &console}));
        info("app", "before the kill");
        std::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const auto log = read_file(dir / kCurrentLogName);
  EXPECT_TRUE(log.ends_with("[app][INFO] before the kill\n")) << log;
}

TEST(PanicHook, LogsTheBlockUnderPanicAndWritesTheSameTextUnderSecondsZeroBeforeTheEpoch) {
  const auto dir = testing::make_temp_dir("panic") / "logs";
  std::vector<std::pair<Level, std::string>> records;
  install_logger({Sink{[&](Level level, std::string_view line) { records.emplace_back(level, line); }, {}}});
  // Thirty seconds before the epoch, which the file name shows as 0: crash-0.log.
  setup_panic_hook({dir, [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-30)); }});

  EXPECT_THROW(panic("kaputt", kPanicSite), Panic);
  uninstall_logger();

  const auto text = read_file(dir / "crash-0.log");
  EXPECT_TRUE(text.starts_with(
      expected_head(fmt::format("{}:{}:{}", kPanicSite.file_name(), kPanicSite.line(), kPanicSite.column()), "kaputt")))
      << text;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, Level::Error);
  const std::string marker = "[panic][ERROR] ";
  const auto at = records[0].second.find(marker);
  ASSERT_NE(at, std::string::npos) << records[0].second;
  // The whole block is logged as one record. Behind the prefix it equals the file's text except
  // for the final line break, which is added here.
  EXPECT_EQ(records[0].second.substr(at + marker.size()) + "\n", text);
}

TEST(PanicHook, APanicInsideTheReportDoesNotReplaceTheFirstOne) {
  const auto dir = testing::make_temp_dir("panic") / "logs";
  // This sink panics while the first panic is being logged, so the report is entered a second time
  // from within itself.
  install_logger({Sink{[](Level, std::string_view) { panic("sink failed"); }, {}}});
  setup_panic_hook({dir});

  try {
    panic("first", kPanicSite);
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "first");
  }
  uninstall_logger();

  const auto files = crash_files_in(dir);
  // The nested panic leaves no file of its own, and the failing sink does not stop the first one
  // from being written.
  ASSERT_EQ(files.size(), 1u);
  const auto text = read_file(files[0]);
  EXPECT_NE(text.find("\n原因: first\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tessellar::logs
