#include "logs/logger.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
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

// A value with a formatter of its own that writes a line break.
struct TwoLines {};

}  // namespace
}  // namespace tessellar::logs

template <>
struct fmt::formatter<tessellar::logs::TwoLines> : fmt::formatter<std::string_view> {
  auto format(tessellar::logs::TwoLines, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format("one\ntwo", ctx);
  }
};

namespace tessellar::logs {
namespace {

// The format's line breaks are the record's own; whatever fills its placeholders (texts of every
// kind, values with formatters of their own) has its control characters escaped, so that it can
// never start a line, let alone a record. The program's own verbatim text keeps its lines.
TEST_F(LoggerTest, AFormattedRecordKeepsItsOwnLinesAndEscapesWhatFillsIt) {
  install_at(Level::Info);
  const std::string forged = "x\n[2026-01-01][00:00:00][app][ERROR] forged";
  info("app", "a {}\nb {}", forged, 7);
  info("app", "{}|{}|{}|{}", std::string_view("t\tab"), "c\rr", '\n', std::string("u\u2028"));
  info("app", "[{:>6}] {:.1f} {:#x}", "a\nb", 2.25, 255);
  info("app", "{} {}", TwoLines{}, verbatim("own\nlines"));
  write(Level::Info, "app", "whole\nvalue");

  const std::vector<std::string> messages = {
      "a x\\n[2026-01-01][00:00:00][app][ERROR] forged\nb 7",
      "t\\tab|c\\rr|\\n|u\\u{2028}",
      "[  a\\nb] 2.2 0xff",
      "one\\ntwo own\nlines",
      "whole\\nvalue",
  };
  ASSERT_EQ(written_.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string marker = "[app][INFO] ";
    const auto at = written_[i].find(marker);
    ASSERT_NE(at, std::string::npos) << written_[i];
    EXPECT_EQ(written_[i].substr(at + marker.size()), messages[i]);
  }
}

}  // namespace
}  // namespace tessellar::logs
