#include "support/step_supervisor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/expected.hpp"
#include "support/process_tree.hpp"
#include "support/timings.hpp"

namespace tessellar::support {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSupervisorFlag = "--step-supervisor";
// Where the supervisor reports the errno of a command that could not start; closed once it runs.
constexpr int kReportFd = 3;
// How often the final kill looks again for descendants handed to it without a death among its
// children.
constexpr std::chrono::milliseconds kKillRescan{20};

// Signals reach the supervisor through this pipe. A signal mask cannot do it: the libraries the
// program loads start threads of their own before main(), and a process-wide signal goes to any
// thread that does not block it, where SIGCHLD would be dropped and SIGTERM would end the process
// without its descendants.
int signal_pipe_writer = -1;

void note_signal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe_writer, &byte, 1);
  errno = saved;
}

// The signals noted since the last call; false when none but SIGCHLD came.
bool take_stop_requests(int signals) {
  bool stop = false;
  std::array<unsigned char, 64> noted{};
  for (;;) {
    const ssize_t n = ::read(signals, noted.data(), noted.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return stop;
    for (ssize_t i = 0; i < n; ++i) stop = stop || noted[static_cast<std::size_t>(i)] != SIGCHLD;
  }
}

// Set once this program's main() has passed the supervisor's entry: only then may it be started
// again as one, or it would run its own main() once more.
std::atomic<bool> entry_passed{false};

template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int poll_ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<decltype(left)>(left, 0));
}

struct Supervision {
  pid_t parent = 0;
  std::chrono::milliseconds grace{};
  pid_t command = -1;
  std::optional<int> command_status;         // its raw wait status once reaped
  std::optional<Clock::time_point> kill_at;  // set once stopping
};

// Reaps every child that has ended; true while a child is left.
bool reap_ended(Supervision& supervision) {
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      if (pid == supervision.command) supervision.command_status = status;
      continue;
    }
    if (pid == 0) return true;
    if (errno != EINTR) return false;
  }
}

// `signal` to every descendant; those of the supervisor's own group are left out when the whole
// group was signalled.
void signal_descendants(int signal, bool group_signalled) {
  auto targets = process_descendants(::getpid());
  if (group_signalled) {
    const pid_t group = ::getpgrp();
    std::erase_if(targets, [group](const ProcessIdentity& process) { return ::getpgid(process.pid) == group; });
  }
  signal_processes(targets, signal);
}

void begin_stop(Supervision& supervision) {
  if (supervision.kill_at) return;
  supervision.kill_at = Clock::now() + supervision.grace;
  // Only a group the supervisor leads is its own to signal; the SIGTERM it sends itself is read
  // as one more request to stop.
  const bool leads_group = ::getpgrp() == ::getpid();
  if (leads_group) ::kill(0, SIGTERM);
  signal_descendants(SIGTERM, leads_group);
}

// SIGKILL to every descendant until none is left, looking again after each reaping: the children
// of one that dies pass to the supervisor.
void kill_remaining(Supervision& supervision, int signals) {
  for (;;) {
    signal_descendants(SIGKILL, false);
    if (!reap_ended(supervision)) return;
    pollfd child_ended{signals, POLLIN, 0};
    if (::poll(&child_ended, 1, static_cast<int>(kKillRescan.count())) > 0) take_stop_requests(signals);
  }
}

// Ends this process as the command ended: with its exit status, or by its signal.
int end_like(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (!WIFSIGNALED(wait_status)) return 1;
  const int signal = WTERMSIG(wait_status);
  // The command wrote its own core if it had one to write.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::prctl(PR_SET_DUMPABLE, 0);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  return 128 + signal;
}

void report_start_failure(int code) {
  for (std::size_t written = 0; written < sizeof code;) {
    const ssize_t n = ::write(kReportFd, reinterpret_cast<const char*>(&code) + written, sizeof code - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

int supervise(Supervision& supervision, const char* program, std::vector<std::string> args) {
  // Without it the signal pipe would take its number and be closed once the command runs: the
  // next signal would end the supervisor by SIGPIPE and leave the command's descendants.
  if (::fcntl(kReportFd, F_GETFD) < 0) {
    constexpr std::string_view told = "step supervisor: started without its report descriptor\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, told.data(), told.size());
    return 2;
  }
  ::prctl(PR_SET_NAME, "tessellar-step");
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return 128 + SIGTERM;
  const UniqueFd signals(ends[0]);
  const UniqueFd signal_writer(ends[1]);
  signal_pipe_writer = signal_writer.get();
  struct sigaction noting {};
  noting.sa_handler = note_signal;
  noting.sa_flags = SA_RESTART;
  sigemptyset(&noting.sa_mask);
  for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &noting, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The report descriptor is the supervisor's alone.
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
  // A parent that ended before the death signal was asked for sends none.
  if (::getppid() != supervision.parent) return 128 + SIGTERM;

  SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  auto spawned = spawn_child(options);
  if (!spawned) {
    report_start_failure(spawned.error().value());
    return 127;
  }
  ::close(kReportFd);
  supervision.command = spawned->pid;

  bool watch_output = true;
  for (;;) {
    std::array<pollfd, 2> fds{};
    fds[0] = {signals.get(), POLLIN, 0};
    // Asked for nothing, a pipe still reports the end of its reader.
    fds[1] = {watch_output ? STDOUT_FILENO : -1, 0, 0};
    const int timeout = supervision.kill_at ? poll_ms_until(*supervision.kill_at) : -1;
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && supervision.kill_at) {
      kill_remaining(supervision, signals.get());
      return end_like(supervision.command_status.value_or(0));
    }
    if (fds[1].revents != 0) {
      watch_output = false;
      // A closed descriptor is no reader that left.
      if ((fds[1].revents & POLLNVAL) == 0) begin_stop(supervision);
    }
    if ((fds[0].revents & POLLIN) != 0 && take_stop_requests(signals.get())) begin_stop(supervision);
    const bool children_left = reap_ended(supervision);
    if (supervision.command_status && !children_left) return end_like(*supervision.command_status);
    // What the command left behind ends with it, as on a stop.
    if (supervision.command_status) begin_stop(supervision);
  }
}

}  // namespace

std::optional<int> run_step_supervisor_if_asked(int argc, char** argv) {
  if (argc < 2 || argv[1] != kSupervisorFlag) {
    entry_passed = true;
    return std::nullopt;
  }
  Supervision supervision;
  const auto parent = argc > 2 ? parse_number<pid_t>(argv[2]) : std::nullopt;
  const auto grace_ms = argc > 3 ? parse_number<long>(argv[3]) : std::nullopt;
  if (!parent || !grace_ms || argc < 5) return 2;
  supervision.parent = *parent;
  supervision.grace = std::chrono::milliseconds(*grace_ms);
  return supervise(supervision, argv[4], std::vector<std::string>(argv + 5, argv + argc));
}

support::Expected<SpawnedChild, std::error_code> spawn_supervised(const SpawnOptions& command,
                                                                  std::chrono::milliseconds grace) {
  if (!entry_passed) return tl::unexpected(std::make_error_code(std::errc::operation_not_supported));
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return tl::unexpected(std::error_code(errno, std::system_category()));
  const UniqueFd report(ends[0]);
  UniqueFd report_end(ends[1]);

  SpawnOptions supervisor = command;
  // The running executable even when an update replaced its file.
  supervisor.program = "/proc/self/exe";
  supervisor.search_path = false;
  supervisor.args = {std::string(kSupervisorFlag), std::to_string(::getpid()), std::to_string(grace.count()),
                     command.program.string()};
  supervisor.args.insert(supervisor.args.end(), command.args.begin(), command.args.end());
  supervisor.passed_descriptors = {report_end.get()};
  auto spawned = spawn_child(supervisor);
  report_end.reset();
  if (!spawned) return spawned;

  // Nothing before the end of the file: the command runs.
  int code = 0;
  std::size_t got = 0;
  while (got < sizeof code) {
    const ssize_t n = ::read(report.get(), reinterpret_cast<char*>(&code) + got, sizeof code - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof code) return spawned;
  drop_result(wait_for_child(spawned->pid), "reaped only: its start failed");
  return tl::unexpected(std::error_code(code, std::system_category()));
}

void stop_supervised(pid_t supervisor, std::chrono::milliseconds grace) {
  const auto grace_end = Clock::now() + grace;
  ::kill(-supervisor, SIGTERM);
  // The supervisor ends the command's descendants itself, those forked during the grace period
  // too, and its final sweep takes a while after that period: it is ended only when it overruns.
  const auto ended = exits_within(supervisor, grace + timings().task_supervisor_sweep_limit);
  // A stop takes the whole grace period, however early the step ended.
  std::this_thread::sleep_until(grace_end);
  if (ended && *ended) {
    drop_result(wait_for_child(supervisor), "reaped only: it has ended");
    return;
  }
  terminate_process_group(supervisor, std::chrono::milliseconds(0));
}

}  // namespace tessellar::support
