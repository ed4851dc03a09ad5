/*
 * Feeds series of page crash times to `record_page_crash` and checks the reload delay and crash
 * page flag it returns for the last one. The same `PageCrashes` carries the history from call to
 * call within a case.
 */
#include "shell/page_recovery.hpp"

#include <gtest/gtest.h>

namespace tessellar::shell {
namespace {

using namespace std::chrono_literals;

TEST(PageRecovery, BacksOffWithRecentCrashesThenShowsTheCrashPage) {
  support::Timings timings;
  timings.page_reload_backoff = 100ms;
  timings.page_crash_window = 10s;
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> crashes_at;
    PageRecovery last;
  };
  // The delay doubles with each crash inside the 10 s window: the fourth gives 100 ms × 8 = 800
  // ms, the eighth stops at 3200 ms. A crash exactly 10 s old no longer counts.
  const std::vector<Case> cases{
      {"first crash", {0ms}, {100ms, false}},
      {"second", {0ms, 50ms}, {200ms, false}},
      {"third reload is the last", {0ms, 50ms, 90ms}, {400ms, false}},
      {"fourth within the window", {0ms, 50ms, 90ms, 9s}, {800ms, true}},
      {"oldest crash has left the window", {0ms, 50ms, 90ms, 10s}, {400ms, false}},
      {"quiet for a whole window starts afresh", {0ms, 50ms, 90ms, 9s, 30s}, {100ms, false}},
      {"back-off stops doubling", {0ms, 1ms, 2ms, 3ms, 4ms, 5ms, 6ms, 7ms}, {3200ms, true}},
  };
  const auto start = std::chrono::steady_clock::time_point() + 1h;
  for (const auto& c : cases) {
    PageCrashes crashes;
    PageRecovery last;
    for (const auto at : c.crashes_at) last = record_page_crash(crashes, start + at, timings);
    EXPECT_EQ(last.delay, c.last.delay) << c.name;
    EXPECT_EQ(last.show_crash_page, c.last.show_crash_page) << c.name;
  }
}

}  // namespace
}  // namespace tessellar::shell
