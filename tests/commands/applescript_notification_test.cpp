/*
 * Checks the AppleScript route for notifications from the inside out: escaping text for a string
 * literal, building the display statement, and running osascript with it. The run is tested
 * against a fake osascript that records its arguments or fails as told. Failures come back as
 * error values.
 */
#include "commands/applescript_notification.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/error_record.hpp"
#include "support_lib/fake_osascript.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::commands {
namespace {

TEST(EscapeApplescript, EscapesBackslashQuoteAndLineBreaks) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // CR and LF each become one space, so "\r\n" gives two, while tabs stay. In the last case
  // backslash and quote grow to four characters; escaping quotes before backslashes would double
  // the newly added backslash and leave the quote bare.
  const std::vector<Case> cases = {
      {R"(say "hi" \ bye)", R"(say \"hi\" \\ bye)"},
      {"a\r\nb", "a  b"},
      {"a\tb 中文", "a\tb 中文"},
      {"\\\"", "\\\\\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_applescript(c.input), c.expected) << c.input;
}

TEST(ApplescriptNotificationScript, PutsBodyFirstAndUsesEmptyLiteralWithoutBody) {
  EXPECT_EQ(applescript_notification_script("Task \"A\"", "line1\nline2"),
            R"(display notification "line1 line2" with title "Task \"A\"" subtitle "Tessellar Studio")");
  EXPECT_EQ(applescript_notification_script("Done", ""),
            R"(display notification "" with title "Done" subtitle "Tessellar Studio")");
}

TEST(ShowApplescriptNotification, RunsOsascriptWithTheScript) {
  const testing::FakeOsascript osascript;
  ASSERT_TRUE(show_applescript_notification("T", "B"));
  EXPECT_EQ(osascript.recorded_arguments(),
            "-e\ndisplay notification \"B\" with title \"T\" subtitle \"Tessellar Studio\"\n");
}

TEST(ShowApplescriptNotification, FailuresBecomeInternalErrors) {
  const testing::FakeOsascript osascript(1, "  execution error: boom \n");
  auto failed = show_applescript_notification("T", "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, error::ErrorKind::Other);
  EXPECT_EQ(failed.error().detail, "系统通知失败: execution error: boom");

  ::setenv("PATH", testing::make_temp_dir("empty").c_str(), 1);
  // PATH now names an empty folder, so the start itself fails, with other wording than a bad exit.
  auto not_started = show_applescript_notification("T", "");
  ASSERT_FALSE(not_started);
  EXPECT_EQ(lib::to_bridge_record(not_started.error()).dump(),
            R"({"code":"INTERNAL_ERROR","message":"系统通知启动失败: No such file or directory","success":false})");
}

}  // namespace
}  // namespace tessellar::commands
