#include "support/captured_run.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tessellar::support {
namespace {

using namespace std::chrono_literals;

SpawnOptions shell_command(std::string script) {
  SpawnOptions command;
  command.program = "/bin/sh";
  command.args = {"-c", std::move(script)};
  return command;
}

CaptureOptions with_input(std::string input) {
  CaptureOptions options;
  options.input = std::move(input);
  return options;
}

TEST(RunCaptured, FeedsTheInputAndCapturesBothStreams) {
  auto run = run_captured(shell_command("read line; echo \"got $line\"; echo oops >&2; exit 3"), with_input("tok\n"));
  ASSERT_TRUE(run.has_value()) << run.error().detail;
  EXPECT_EQ(run->standard_output, "got tok\n");
  EXPECT_EQ(run->standard_error, "oops\n");
  EXPECT_EQ(run->exit_status, 3);
  EXPECT_FALSE(run->timed_out);
}

TEST(RunCaptured, AChildThatReadsNothingDoesNotHurtTheWriter) {
  auto run = run_captured(shell_command("exit 0"), with_input(std::string(1 << 20, 'x')));
  ASSERT_TRUE(run.has_value()) << run.error().detail;
  EXPECT_EQ(run->exit_status, 0);
}

TEST(RunCaptured, ATimeLimitKillsTheWholeProcessGroup) {
  CaptureOptions options;
  options.time_limit = 200ms;
  const auto started = std::chrono::steady_clock::now();
  // The grandchild keeps the output open; it is killed with the group.
  auto run = run_captured(shell_command("echo started; sleep 30 & sleep 30"), options);
  ASSERT_TRUE(run.has_value()) << run.error().detail;
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->standard_output, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  auto quick = run_captured(shell_command("echo done"), options);
  ASSERT_TRUE(quick.has_value());
  EXPECT_FALSE(quick->timed_out);
  EXPECT_EQ(quick->standard_output, "done\n");
}

TEST(RunCaptured, AProgramThatCannotStartIsAnError) {
  SpawnOptions missing;
  missing.program = "/nonexistent/tool";
  EXPECT_FALSE(run_captured(missing, {}).has_value());
}

}  // namespace
}  // namespace tessellar::support
