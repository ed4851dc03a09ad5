#include "logs/logger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessellar::logs {
namespace {

class LoggerTest : public ::testing::Test {
 protected:
  void TearDown() override { uninstall_logger(); }

  void install_at(Level level) {
    install_logger({Sink{[this](Level, std::string_view line) { written_.emplace_back(line); }, {}}}, level);
  }

  std::vector<std::string> written_;
};

// The cheap level check and the records written agree through every change of logger.
TEST_F(LoggerTest, TheLevelCheckFollowsTheInstalledLogger) {
  uninstall_logger();
  EXPECT_FALSE(enabled(Level::Error)) << "before any logger";

  const struct {
    const char* what;
    Level level;
  } installs[] = {{"at Info", Level::Info}, {"replaced at Trace", Level::Trace}, {"replaced at Error", Level::Error}};
  for (const auto& c : installs) {
    install_at(c.level);
    for (const Level level : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
      written_.clear();
      write(level, "app", "x");
      const bool passes = static_cast<int>(level) >= static_cast<int>(c.level);
      EXPECT_EQ(enabled(level), passes) << c.what << " " << level_name(level);
      EXPECT_EQ(written_.size(), passes ? 1u : 0u) << c.what << " " << level_name(level);
    }
  }

  uninstall_logger();
  written_.clear();
  write(Level::Error, "app", "x");
  EXPECT_FALSE(enabled(Level::Error)) << "after the logger was removed";
  EXPECT_TRUE(written_.empty());
}

}  // namespace
}  // namespace tessellar::logs
