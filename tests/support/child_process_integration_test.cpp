#include "support/child_process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "executor/task_test_support.hpp"

namespace tessellar::support {
namespace {

// A spawning thread that ignores and blocks SIGTERM must still start children that SIGTERM ends.
TEST(SpawnChild, ChildStartsWithDefaultSignalHandling) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGTERM, &ignore, &previous);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &term, &old_mask);

  SpawnOptions options;
  options.program = testing::standin("micromamba");
  options.envs = {{"STANDIN_SIGNAL", std::to_string(SIGTERM)}};
  auto child = spawn_child(options);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGTERM, &previous, nullptr);
  ASSERT_TRUE(child.has_value());
  auto status = wait_for_child(child->pid);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(exit_code_of(*status), 128 + SIGTERM);
}

// A descriptor left inheritable in this process stays here; one passed on purpose arrives as 3.
TEST(SpawnChild, ChildGetsOnlyItsStreamsAndWhatItIsPassed) {
  const UniqueFd opened(::open("/dev/null", O_RDONLY));
  // Above the numbers the child's passed descriptors take.
  UniqueFd stray(::fcntl(opened.get(), F_DUPFD, 20));
  UniqueFd passed(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(stray.valid() && passed.valid());
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "[ -e /proc/self/fd/3 ] && [ ! -e /proc/self/fd/" + std::to_string(stray.get()) + " ]"};
  options.passed_descriptors = {passed.get()};
  auto child = spawn_child(options);
  ASSERT_TRUE(child.has_value());
  auto status = wait_for_child(child->pid);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(exit_code_of(*status), 0);
}

TEST(ChildEnvironment, AddsPairsWithTheLaterOneWinning) {
  setenv("TESSELLAR_PROBE", "inherited", 1);
  const auto env = child_environment({{"TESSELLAR_PROBE", "a"}, {"NEW_ONE", "1"}, {"TESSELLAR_PROBE", "b"}});
  EXPECT_EQ(std::count(env.begin(), env.end(), "TESSELLAR_PROBE=b"), 1);
  EXPECT_EQ(
      std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("TESSELLAR_PROBE="); }), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "NEW_ONE=1"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "HOME=" + std::string(getenv("HOME"))), 1);
}

TEST(ChildEnvironment, DropsRemovedVariablesButKeepsAPairOfTheSameName) {
  setenv("TESSELLAR_GONE", "inherited", 1);
  setenv("TESSELLAR_REPLACED", "inherited", 1);
  setenv("TESSELLAR_GONE_NOT", "kept", 1);
  const auto env = child_environment({{"TESSELLAR_REPLACED", "mine"}}, {"TESSELLAR_GONE", "TESSELLAR_REPLACED"});
  const auto named = [&](std::string_view prefix) {
    return std::count_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(prefix); });
  };
  EXPECT_EQ(named("TESSELLAR_GONE="), 0);
  EXPECT_EQ(std::count(env.begin(), env.end(), "TESSELLAR_GONE_NOT=kept"), 1);
  EXPECT_EQ(named("TESSELLAR_REPLACED="), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "TESSELLAR_REPLACED=mine"), 1);
}

}  // namespace
}  // namespace tessellar::support
