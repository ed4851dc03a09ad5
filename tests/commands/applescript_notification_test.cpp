#include "commands/applescript_notification.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support_lib/temp_home.hpp"

namespace tessellar::commands {
namespace {

TEST(EscapeApplescript, EscapesBackslashQuoteAndLineBreaks) {
  struct Case {
    std::string input;
    std::string expected;
  };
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

// Puts an `osascript` on PATH that records its arguments, writes `stderr_text` and exits.
std::filesystem::path install_osascript(int exit_status, const std::string& stderr_text) {
  const auto bin = testing::make_temp_dir("bin");
  const auto script = bin / "osascript";
  std::ofstream(script) << "#!/bin/sh\n"
                        << "printf '%s\\n' \"$@\" > \"" << (bin / "args").string() << "\"\n"
                        << "printf '%s' '" << stderr_text << "' >&2\n"
                        << "exit " << exit_status << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ::setenv("PATH", bin.c_str(), 1);
  return bin;
}

TEST(ShowApplescriptNotification, RunsOsascriptWithTheScript) {
  const auto bin = install_osascript(0, "");
  ASSERT_TRUE(show_applescript_notification("T", "B"));
  std::stringstream args;
  args << std::ifstream(bin / "args").rdbuf();
  EXPECT_EQ(args.str(), "-e\ndisplay notification \"B\" with title \"T\" subtitle \"Tessellar Studio\"\n");
}

TEST(ShowApplescriptNotification, FailuresBecomeInternalErrors) {
  install_osascript(1, "  execution error: boom \n");
  auto failed = show_applescript_notification("T", "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, error::ErrorKind::Other);
  EXPECT_EQ(failed.error().detail, "系统通知失败: execution error: boom");

  ::setenv("PATH", testing::make_temp_dir("empty").c_str(), 1);
  auto not_started = show_applescript_notification("T", "");
  ASSERT_FALSE(not_started);
  EXPECT_EQ(error::to_bridge_record(not_started.error()).dump(),
            R"({"code":"INTERNAL_ERROR","message":"系统通知启动失败: No such file or directory","success":false})");
}

}  // namespace
}  // namespace tessellar::commands
