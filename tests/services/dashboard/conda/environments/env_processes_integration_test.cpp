/*
 * Starts real child processes from a private environment's interpreter path, calls
 * kill_env_python_processes on that environment, and reads from the wait status how each child
 * ended. Together the tests fix the escalation from SIGTERM to SIGKILL and its bounds: a process
 * whose program lies outside the environment, or the calling process itself, is left running.
 */
#include "services/dashboard/conda/environments/env_processes.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include <gtest/gtest.h>

#include "support/captured_run.hpp"
#include "support/child_process.hpp"
#include "support/timings.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/private_envs.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test an environment "geo" under the data root and shortens the waits, so that the
// step from SIGTERM to SIGKILL takes milliseconds.
class EnvProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    support::Timings quick;
    quick.env_process_term_wait = 50ms;
    quick.env_process_kill_settle = 5ms;
    support::override_timings(quick);
    // Links in the path are resolved once here, so the program started, the listing lookup and the
    // logged prefix use the same text.
    prefix_ = fs::canonical(testing::make_private_env(toolchain::tessellar_data_dir(), "geo"));
  }

  // Output is discarded. A failed spawn is recorded as a test failure and returns -1, which is no
  // usable process id.
  static pid_t start(const fs::path& program, std::vector<std::string> args) {
    support::SpawnOptions command;
    command.program = program;
    command.args = std::move(args);
    command.stdout_mode = support::ChildStream::Discard;
    command.stderr_mode = support::ChildStream::Discard;
    auto child = support::spawn_child(command);
    EXPECT_TRUE(child) << child.error().message();
    return child ? child->pid : -1;
  }

  // Waits for the child and returns the signal that ended it, or 0 if it exited by itself or the
  // wait failed. Waiting also reaps the child.
  static int ending_signal(pid_t pid) {
    const auto status = support::wait_for_child(pid);
    return status && WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
  }

  fs::path prefix_;
};

TEST_F(EnvProcesses, AProcessOfTheEnvironmentsInterpreterIsEnded) {
  const pid_t pid = start(prefix_ / "bin" / "python", {"30"});
  // The lookup is checked on its own first, so a later failure can be told apart: either the
  // process was not found or it was not signalled.
  const auto listed = find_pids_for_executables({(prefix_ / "bin" / "python").string()});
  EXPECT_NE(std::ranges::find(listed, static_cast<std::uint32_t>(pid)), listed.end());
  testing::CapturedLog log;
  kill_env_python_processes(prefix_);
  // SIGTERM as the ending signal shows that the polite request was enough and no SIGKILL was
  // needed.
  EXPECT_EQ(ending_signal(pid), SIGTERM);
  EXPECT_TRUE(log.contains(logs::Level::Warn, "delete_conda",
                           fmt::format("终止环境内 Python 进程 pid={} prefix={}", pid, prefix_.string())));
}

TEST_F(EnvProcesses, OneThatIgnoresTheRequestIsKilled) {
  fs::remove(prefix_ / "bin" / "python");
  // A copy rather than a link: a link would lead outside the environment, and the process would
  // then be left alone, as the next test shows.
  fs::copy_file("/bin/sh", prefix_ / "bin" / "python");
  support::SpawnOptions command;
  command.program = prefix_ / "bin" / "python";
  // An empty trap makes the shell ignore SIGTERM, and the endless loop keeps it alive until
  // SIGKILL, which cannot be ignored.
  command.args = {"-c", "trap '' TERM; echo ready; while :; do sleep 1; done"};
  command.stdout_mode = support::ChildStream::Pipe;
  auto child = support::spawn_child(command);
  ASSERT_TRUE(child) << child.error().message();
  // The trap is in place once the shell says so.
  char ready[6] = {};
  // Blocks until the five letters arrive. Without this the SIGTERM could land before the trap is
  // set, and the child would end by SIGTERM instead of SIGKILL.
  ASSERT_EQ(::read(child->stdout_pipe.get(), ready, 5), 5);
  kill_env_python_processes(prefix_);
  EXPECT_EQ(ending_signal(child->pid), SIGKILL);
}

TEST_F(EnvProcesses, AnInterpreterLinkingOutsideTheEnvironmentEndsNothing) {
  const fs::path system_python = testing::make_temp_dir("usr") / "python3";
  fs::copy_file("/bin/sleep", system_python);
  fs::remove(prefix_ / "bin" / "python");
  fs::create_symlink(system_python, prefix_ / "bin" / "python");
  // The process runs from the link's target, so it could belong to anything on the machine that
  // uses that interpreter.
  const pid_t pid = start(system_python, {"30"});
  testing::CapturedLog log;
  kill_env_python_processes(prefix_);
  // Two layers: the outer result says that the wait itself worked, the inner one holds a status
  // only if the child ended within 100 ms.
  const auto still = support::wait_for_child_within(pid, 100ms);
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still) << "the system interpreter's process was ended";
  EXPECT_TRUE(log.messages("delete_conda").empty());
  // The child would otherwise go on sleeping after the test, up to its 30 seconds.
  support::kill_and_reap(pid);
}

TEST_F(EnvProcesses, TheApplicationsOwnProcessIsNeverSignalled) {
  // The environment's interpreter is a program that runs the stop on its own environment.
  fs::remove(prefix_ / "bin" / "python");
  // Running from the environment's own interpreter path makes the helper a match for the very
  // search it performs.
  fs::copy_file(fs::path(TESSELLAR_TEST_BINARY_DIR) / "helpers" / "env_process_stop", prefix_ / "bin" / "python");
  support::SpawnOptions command;
  command.program = prefix_ / "bin" / "python";
  command.args = {prefix_.string()};
  const auto run = support::run_captured(command);
  ASSERT_TRUE(run) << run.error().detail;
  EXPECT_EQ(run->standard_output, "listed\n");
  EXPECT_EQ(run->exit_status, 0) << "it signalled itself";
}

}  // namespace
}  // namespace tessellar::conda
