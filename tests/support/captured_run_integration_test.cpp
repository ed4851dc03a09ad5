#include "support/captured_run.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "executor/task_test_support.hpp"

namespace tessellar::support {
namespace {

using namespace std::chrono_literals;

SpawnOptions standin_with(EnvPairs envs) {
  SpawnOptions command;
  command.program = testing::standin("gcloud");
  command.envs = std::move(envs);
  return command;
}

TEST(RunCaptured, ATimeLimitEndsOnlyAChildThatOutlivesIt) {
  struct Case {
    const char* name;
    EnvPairs envs;
    bool timed_out;
    int exit_status;
    std::string standard_output;
  };
  const Case cases[] = {
      {"finishes in time",
       {{"STANDIN_STDOUT", "out"}, {"STANDIN_STDERR", "err"}, {"STANDIN_EXIT", "3"}},
       false,
       3,
       "out"},
      {"still writing", {{"STANDIN_STDOUT", "partial"}, {"STANDIN_SLEEP_MS", "60000"}}, true, -1, "partial"},
      {"ended by a signal", {{"STANDIN_SIGNAL", "9"}}, false, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_captured(standin_with(c.envs), 500ms);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->timed_out, c.timed_out);
    EXPECT_EQ(run->exit_status, c.exit_status);
    EXPECT_EQ(run->standard_output, c.standard_output);
  }
}

TEST(RunCaptured, FailsWithTheSystemTextWhenTheProgramCannotStart) {
  SpawnOptions command;
  command.program = "/nonexistent/gcloud";
  const auto run = run_captured(command, 500ms);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().detail, "No such file or directory");
}

TEST(RunCapturedWithInput, FeedsTheInputAndClosesIt) {
  SpawnOptions command;
  command.program = "/bin/sh";
  command.args = {"-c", "read line; echo \"got $line\"; cat >/dev/null; exit 4"};
  const auto run = run_captured_with_input(command, "tok\nrest");
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->standard_output, "got tok\n");
  EXPECT_EQ(run->exit_status, 4);
}

TEST(RunCapturedWithInput, AChildThatReadsNothingDoesNotHurtTheWriter) {
  const auto run = run_captured_with_input(standin_with({}), std::string(1 << 20, 'x'), 5s);
  ASSERT_TRUE(run.has_value());
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit_status, 0);
}

TEST(OptionalExitStatus, WritesTheCodeOrNone) {
  EXPECT_EQ(optional_exit_status(1), "Some(1)");
  EXPECT_EQ(optional_exit_status(0), "Some(0)");
  EXPECT_EQ(optional_exit_status(-1), "None");
}

}  // namespace
}  // namespace tessellar::support
