#include "logs/log_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "logs/logger.hpp"

namespace tessellar::logs {
namespace {

// Sets or unsets HOME for one scope.
class HomeOverride {
 public:
  explicit HomeOverride(const char* value) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    if (value != nullptr) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~HomeOverride() {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
  }
  HomeOverride(const HomeOverride&) = delete;
  HomeOverride& operator=(const HomeOverride&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(AppLogDir, FollowsHomeAndFallsBackToTheCurrentFolder) {
  struct Case {
    const char* home;
    const char* expected;
  };
  for (const auto& c : {Case{"/home/ada", "/home/ada/Library/Application Support/Tessellar/logs"},
                        Case{nullptr, "./Library/Application Support/Tessellar/logs"}}) {
    HomeOverride home(c.home);
    EXPECT_EQ(app_log_dir().string(), c.expected);
  }
}

TEST(LogLine, IsTheUtcStampTargetLevelAndMessage) {
  using namespace std::chrono;
  const auto when = sys_days{year{2026} / 3 / 1} + hours{8} + minutes{15} + seconds{2} + milliseconds{999};
  EXPECT_EQ(format_line(Level::Warn, "app", "two\nlines", when), "[2026-03-01][08:15:02][app][WARN] two\nlines");
}

}  // namespace
}  // namespace tessellar::logs
