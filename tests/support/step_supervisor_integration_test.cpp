#include "support/step_supervisor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/process_tree.hpp"
#include "support/unique_fd.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::support {
namespace {

using namespace std::chrono_literals;

SpawnOptions shell_command(std::string script) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", std::move(script)};
  options.own_process_group = true;
  options.stdout_mode = ChildStream::Pipe;
  options.stderr_mode = ChildStream::Pipe;
  return options;
}

// Everything until the end of the stream, or what came within ten seconds.
std::string read_all(const UniqueFd& fd) {
  std::string text;
  char buffer[4096];
  pollfd readable{fd.get(), POLLIN, 0};
  while (::poll(&readable, 1, 10'000) == 1) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string read_line(const UniqueFd& fd) {
  std::string line;
  char c = 0;
  pollfd readable{fd.get(), POLLIN, 0};
  while (::poll(&readable, 1, 10'000) == 1 && ::read(fd.get(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

template <class Spawn>
Outcome run_to_end(Spawn spawn, const SpawnOptions& options) {
  auto child = spawn(options);
  EXPECT_TRUE(child.has_value());
  if (!child) return {};
  Outcome outcome;
  outcome.out = read_all(child->stdout_pipe);
  outcome.err = read_all(child->stderr_pipe);
  outcome.status = wait_for_child(child->pid).value_or(-1);
  return outcome;
}

TEST(StepSupervisor, EndsAndWritesAsTheCommandDoesUnderIt) {
  const char* scripts[] = {
      "printf 'out\\000put'; printf 'err' >&2",
      "echo line; exit 3",
      "kill -TERM $$",
      "kill -KILL $$",
  };
  const auto direct = [](const SpawnOptions& options) { return spawn_child(options); };
  const auto supervised = [](const SpawnOptions& options) { return spawn_supervised(options, 100ms); };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    const auto options = shell_command(script);
    const Outcome expected = run_to_end(direct, options);
    const Outcome got = run_to_end(supervised, options);
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(exit_code_of(got.status), exit_code_of(expected.status));
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, expected.err);
  }
}

TEST(StepSupervisor, ACommandThatCannotStartIsTheCallsErrorAsWithoutIt) {
  const auto folder = testing::make_temp_dir("supervisor");
  const auto not_executable = folder / "plain.txt";
  std::ofstream(not_executable) << "text\n";
  for (const auto& program : {folder / "missing", not_executable}) {
    SCOPED_TRACE(program.string());
    SpawnOptions options;
    options.program = program;
    const auto direct = spawn_child(options);
    ASSERT_FALSE(direct.has_value());
    const auto supervised = spawn_supervised(options, 100ms);
    ASSERT_FALSE(supervised.has_value());
    EXPECT_EQ(supervised.error(), direct.error());
  }
}

// Under the supervisor: an orphan that left the session (its pid is the first output line) and a
// command that ignores SIGTERM, so only the SIGKILL after the grace period ends it. The trap comes
// first: once the line is out, a SIGTERM must find it set.
constexpr const char* kEscapingTree = "trap '' TERM; ( setsid sleep 30 & echo $! ); exec sleep 30";

// The start time of the process `pid` (field 22 of its stat), none once it has ended.
std::optional<unsigned long long> start_time_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z') return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int number = 3; number < 22; ++number) fields >> field;
  unsigned long long start_time = 0;
  fields >> start_time;
  return start_time;
}

// The same process only while its start time is.
bool alive(const ProcessIdentity& process) { return start_time_of(process.pid) == process.start_time; }

// Starts the supervised tree in a thread of its own that ends when asked to, or in this one.
class Starter {
 public:
  explicit Starter(bool in_a_thread) {
    const auto options = shell_command(kEscapingTree);
    if (!in_a_thread) {
      supervisor_ = spawn_supervised(options, 200ms).value();
      return;
    }
    std::promise<SpawnedChild> started;
    auto child = started.get_future();
    thread_ = std::thread([this, options, &started] {
      started.set_value(spawn_supervised(options, 200ms).value());
      end_.get_future().wait();
    });
    supervisor_ = child.get();
  }
  ~Starter() { end_thread(); }
  Starter(const Starter&) = delete;
  Starter& operator=(const Starter&) = delete;

  SpawnedChild& supervisor() { return supervisor_; }
  void end_thread() {
    if (!thread_.joinable()) return;
    end_.set_value();
    thread_.join();
  }

 private:
  SpawnedChild supervisor_;
  std::promise<void> end_;
  std::thread thread_;
};

TEST(StepSupervisor, EveryWayOfStoppingEndsEveryDescendantTheOrphanToo) {
  struct Way {
    const char* name;
    bool started_in_a_thread;
    void (*stop)(Starter& starter);
  };
  const Way ways[] = {
      {"SIGTERM to the supervisor alone", false, [](Starter& s) { ::kill(s.supervisor().pid, SIGTERM); }},
      {"the reader of its output leaves", false, [](Starter& s) { s.supervisor().stdout_pipe.reset(); }},
      // The death signal follows the thread that started it, not the process.
      {"the thread that started it ends", true, [](Starter& s) { s.end_thread(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    Starter starter(way.started_in_a_thread);
    SpawnedChild* supervisor = &starter.supervisor();
    const std::string line = read_line(supervisor->stdout_pipe);
    ASSERT_FALSE(line.empty());
    const pid_t orphan = std::stoi(line);
    // Once its parent has gone, the orphan is the supervisor's own.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      const auto found = process_descendants(supervisor->pid);
      if (std::ranges::any_of(found, [&](const auto& p) { return p.pid == orphan; }) && found.size() == 2) break;
      std::this_thread::sleep_for(5ms);
    }
    const auto descendants = process_descendants(supervisor->pid);
    ASSERT_EQ(descendants.size(), 2u);
    ASSERT_NE(::getsid(orphan), ::getsid(supervisor->pid));

    const auto stopped = std::chrono::steady_clock::now();
    way.stop(starter);
    const auto status = wait_for_child_within(supervisor->pid, 10s);
    ASSERT_TRUE(status.has_value() && status->has_value());
    // The command ignored SIGTERM: only the SIGKILL after the grace period ended it, and the
    // supervisor ends as it did.
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, 200ms);
    EXPECT_EQ(exit_code_of(**status), 128 + SIGKILL);
    // It reaped them all before it ended.
    for (const auto& process : descendants) EXPECT_FALSE(alive(process)) << process.pid;
  }
}

TEST(StepSupervisor, WhatACommandLeftBehindEndsWithItAndTheCommandsStatusIsKept) {
  // An orphan that left the session (its pid is the first output line), once one that obeys
  // SIGTERM and once one that ignores it, so that only the SIGKILL after the grace period ends it.
  const char* scripts[] = {"( setsid sleep 30 & echo $! ); exit 4",
                           "trap '' TERM; ( setsid sleep 30 & echo $! ); exit 4"};
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    auto supervisor = spawn_supervised(shell_command(script), 100ms);
    ASSERT_TRUE(supervisor.has_value());
    const pid_t orphan_pid = std::stoi(read_line(supervisor->stdout_pipe));
    const ProcessIdentity orphan{orphan_pid, start_time_of(orphan_pid).value_or(0)};
    const auto status = wait_for_child_within(supervisor->pid, 10s);
    ASSERT_TRUE(status.has_value() && status->has_value());
    EXPECT_EQ(exit_code_of(**status), 4);
    EXPECT_FALSE(alive(orphan)) << orphan.pid;
    // Nobody holds its output any more.
    EXPECT_EQ(read_all(supervisor->stdout_pipe), "");
  }
}

// The living processes whose command line holds `marker`.
std::vector<pid_t> processes_marked(const std::string& marker) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string text((std::istreambuf_iterator<char>(cmdline)), {});
    if (text.find(marker) != std::string::npos && start_time_of(std::stoi(name))) found.push_back(std::stoi(name));
  }
  return found;
}

TEST(StepSupervisor, AStopEndsTheChildrenACommandForksWhileItIsStopping) {
  // Each round a command that, asked to stop, starts orphans that leave its session until it is
  // killed: the stop's own sweep must outlast the grace it gives the command.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string marker = "3" + std::to_string(::getpid()) + std::to_string(round);
    const std::string script =
        "trap 'while :; do setsid sleep " + marker + " & done' TERM; echo ready; while :; do sleep 1; done";
    auto supervisor = spawn_supervised(shell_command(script), 100ms);
    ASSERT_TRUE(supervisor.has_value());
    ASSERT_EQ(read_line(supervisor->stdout_pipe), "ready");
    stop_supervised(supervisor->pid, 100ms);
    const auto escaped = processes_marked(std::string("sleep\0", 6) + marker + std::string(1, '\0'));
    EXPECT_EQ(escaped, std::vector<pid_t>{});
    for (const pid_t pid : escaped) ::kill(pid, SIGKILL);
  }
}

TEST(StepSupervisor, StartedWithoutItsReportDescriptorItRunsNothing) {
  const auto folder = testing::make_temp_dir("supervisor");
  const auto ran = folder / "ran";
  SpawnOptions options;
  options.program = "/proc/self/exe";
  options.search_path = false;
  options.args = {
      "--step-supervisor", std::to_string(::getpid()), "100", "/bin/sh", "-c", "touch '" + ran.string() + "'; sleep 1"};
  options.stderr_mode = ChildStream::Pipe;
  auto started = spawn_child(options);
  ASSERT_TRUE(started.has_value());
  const std::string told = read_all(started->stderr_pipe);
  const auto status = wait_for_child(started->pid);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(exit_code_of(*status), 2);
  EXPECT_EQ(told, "step supervisor: started without its report descriptor\n");
  EXPECT_FALSE(std::filesystem::exists(ran));
}

}  // namespace
}  // namespace tessellar::support
