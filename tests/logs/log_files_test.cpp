/*
 * Pins the log folder derived from HOME, with its fallback when HOME is unset, and the exact text
 * of one formatted log line.
 */
#include "logs/log_files.hpp"

#include <gtest/gtest.h>

#include <string>

#include "logs/logger.hpp"
#include "support_lib/home_override.hpp"

namespace tessellar::logs {
namespace {

using testing::HomeOverride;

TEST(AppLogDir, FollowsHomeAndFallsBackToTheCurrentFolder) {
  struct Case {
    const char* home;
    const char* expected;
  };
  for (const auto& c : {Case{"/home/ada", "/home/ada/.local/state/com.geo.tessellar/logs"},
                        Case{nullptr, "./.local/state/com.geo.tessellar/logs"}}) {
    HomeOverride home(c.home);
    EXPECT_EQ(app_log_dir().string(), c.expected);
  }
}

TEST(LogLine, IsTheUtcStampTargetLevelAndMessage) {
  using namespace std::chrono;
  // The 999 milliseconds show that the stamp is cut to whole seconds: it reads 08:15:02, not
  // 08:15:03.
  const auto when = sys_days{year{2026} / 3 / 1} + hours{8} + minutes{15} + seconds{2} + milliseconds{999};
  EXPECT_EQ(format_line(Level::Warn, "app", "two\nlines", when), "[2026-03-01][08:15:02][app][WARN] two\nlines");
}

}  // namespace
}  // namespace tessellar::logs
