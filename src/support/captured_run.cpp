/*
 * Runs a child process to its end, or until a time limit, a quit or a stop request, and collects
 * its output. Every public run function goes through capture, which spawns the child, lets
 * exchange move the stream data and then lets wait_watched wait for the exit. Both phases share
 * one Watch, so the deadline covers the whole run. If either phase reports a stop, capture ends
 * the child's process group and records the reason in the result.
 */
#include "support/captured_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "support/expected.hpp"
#include "support/quit_signal.hpp"
#include "support/timings.hpp"

namespace tessellar::support {
namespace {

using Clock = std::chrono::steady_clock;

int poll_timeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  // Rounds up so that 0.4 ms left becomes a wait of 1 ms, not a busy loop of zero waits. A
  // deadline already passed gives 0, and a very long one is cut to what poll's int can hold.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT32_MAX));
}

// Writing to a child that no longer reads raises SIGPIPE; the calling thread keeps it blocked
// while it writes and swallows one that became pending.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeBlocked() {
    const timespec now{0, 0};
    // The zero timeout makes this a check, not a wait. A pending SIGPIPE has to be taken before
    // the old mask returns, or it would be delivered then and could end the program.
    while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
};

// What a run watches besides its child.
struct Watch {
  std::optional<Clock::time_point> deadline;
  int quit_fd = -1;  // -1: the run does not end on quit
  int stop_fd = -1;  // -1: nobody can give the run up
};

// Why the watch's descriptors say the run ends, if they do.
WaitStop signalled(const pollfd& quit, const pollfd& asked) {
  // Any event counts, including a hang-up or error on the descriptor. Quit comes first when both
  // are ready.
  if (quit.fd >= 0 && quit.revents != 0) return WaitStop::Quit;
  if (asked.fd >= 0 && asked.revents != 0) return WaitStop::Asked;
  return WaitStop::None;
}

// Feeds `input` to `in` (closing it once written) while reading both streams until both reach
// their end, or until the watch stops the run.
WaitStop exchange(UniqueFd& in, std::string_view input, int out_fd, int err_fd, CapturedRun& run, const Watch& watch) {
  enum { kIn, kOut, kErr, kQuit, kAsked };
  // Never block on a child that stops reading while its output fills up.
  if (in.valid()) ::fcntl(in.get(), F_SETFL, O_NONBLOCK);
  // Closing at once lets the child read end of file. It has to happen before the poll array is
  // built, so that the array holds -1 for this entry.
  if (input.empty()) in.reset();
  // The order must follow the enum above, which indexes the array. poll ignores entries with a
  // negative descriptor, so absent streams and unused watches need no special case.
  std::array<pollfd, 5> fds{pollfd{in.get(), POLLOUT, 0}, pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0},
                            pollfd{watch.quit_fd, POLLIN, 0}, pollfd{watch.stop_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&run.standard_output, &run.standard_error};
  std::array<char, 4096> buffer{};
  std::size_t written = 0;
  // Only the outputs keep the loop going. A run that captures nothing has none open and leaves at
  // once for the wait on exit.
  int open_streams = (out_fd >= 0 ? 1 : 0) + (err_fd >= 0 ? 1 : 0);
  while (open_streams > 0) {
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout(watch.deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitStop::None;
    }
    if (const WaitStop stop = signalled(fds[kQuit], fds[kAsked]); stop != WaitStop::None) return stop;
    if (ready == 0) {
      // Only a run with a deadline can get here, since poll without a timeout never returns 0. The
      // clock is read again because a wait cut to poll's largest timeout, about 24.8 days, can end
      // before the deadline.
      if (Clock::now() >= *watch.deadline) return WaitStop::TimeLimit;
      continue;
    }
    if (fds[kIn].fd >= 0 && fds[kIn].revents != 0) {
      const ssize_t n = ::write(fds[kIn].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // EAGAIN just means the pipe is full, so the rest waits for the next round. Another error,
      // such as EPIPE from a child that closed its input, drops the remaining input without
      // failing the run.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) {
        in.reset();
        fds[kIn].fd = -1;
      }
    }
    for (int stream : {kOut, kErr}) {
      // Tests for any event, not just POLLIN: a closed pipe may report only POLLHUP, and the read
      // is what finds the end of the stream.
      if (fds[stream].fd < 0 || fds[stream].revents == 0) continue;
      const ssize_t n = ::read(fds[stream].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[stream - kOut]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[stream].fd = -1;
        --open_streams;
      }
    }
  }
  return WaitStop::None;
}

Watch watch_for(const RunLimits& limits) {
  Watch watch;
  // The deadline is a fixed point in time: if reading the streams takes 7 of 10 seconds, the wait
  // for the exit has at most 3 left.
  if (limits.time_limit) watch.deadline = Clock::now() + *limits.time_limit;
  if (limits.ends_on_quit) watch.quit_fd = quit_signal_fd();
  watch.stop_fd = limits.stop_fd;
  return watch;
}

// Waits for the child's exit while the watch allows: its raw wait status, or why it stopped.
support::Expected<std::pair<int, WaitStop>, std::error_code> wait_watched(pid_t pid, const Watch& watch) {
  const auto exited = [](int raw) { return std::pair{raw, WaitStop::None}; };
  // With nothing to watch, a plain blocking wait is enough and no pidfd is needed.
  if (!watch.deadline && watch.quit_fd < 0 && watch.stop_fd < 0) return wait_for_child(pid).map(exited);
  // The pidfd becomes readable when the child exits, so the wait needs no polling loop.
  const UniqueFd exit_fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!exit_fd.valid()) return tl::unexpected(std::error_code(errno, std::system_category()));
  for (;;) {
    std::array<pollfd, 3> fds{pollfd{exit_fd.get(), POLLIN, 0}, pollfd{watch.quit_fd, POLLIN, 0},
                              pollfd{watch.stop_fd, POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout(watch.deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return tl::unexpected(std::error_code(errno, std::system_category()));
    // The 0 beside a stop reason is only a filler, not a wait status; the child has not been
    // reaped.
    if (const WaitStop stop = signalled(fds[1], fds[2]); stop != WaitStop::None) return std::pair{0, stop};
    if (fds[0].revents != 0) return wait_for_child(pid).map(exited);
    // Checked last, so an exit seen by the same poll wins over a deadline that has just passed.
    if (ready == 0 && Clock::now() >= *watch.deadline) return std::pair{0, WaitStop::TimeLimit};
  }
}

RunResult capture(SpawnOptions command, std::optional<std::string_view> input, bool capture_output,
                  const RunLimits& limits) {
  if (capture_output) {
    // Without input the child shares our standard input. Input that is present but empty still
    // gets a pipe, which exchange closes at once.
    command.stdin_mode = input ? ChildStream::Pipe : ChildStream::Inherit;
    command.stdout_mode = ChildStream::Pipe;
    command.stderr_mode = ChildStream::Pipe;
  }
  const bool bounded = limits.time_limit || limits.ends_on_quit || limits.stop_fd >= 0;
  // terminate_process_group signals the group numbered after the child, so the child has to lead
  // one before any limit can end it.
  if (bounded) command.own_process_group = true;
  const Watch watch = watch_for(limits);
  std::optional<QuitBoundChild> counted;
  if (limits.ends_on_quit) counted.emplace();
  // Set up before the spawn and kept through the exchange. The child does not inherit the blocked
  // signal, because spawn_child gives it an empty mask.
  const SigpipeBlocked quiet_pipe;
  auto child = spawn_child(command);
  if (!child) return tl::unexpected(RunFailure{child.error().message()});

  CapturedRun run;
  WaitStop stop =
      exchange(child->stdin_pipe, input.value_or(""), child->stdout_pipe.get(), child->stderr_pipe.get(), run, watch);
  if (stop == WaitStop::None) {
    auto waited = wait_watched(child->pid, watch);
    if (!waited) return tl::unexpected(RunFailure{waited.error().message()});
    stop = waited->second;
    // Only a child that exited by itself gets a status; after a stop exit_status keeps its -1, and
    // the three flags tell why.
    if (stop == WaitStop::None) run.exit_status = exit_status_of(waited->first);
  }
  if (stop != WaitStop::None) {
    // It is still running (perhaps with its streams closed): end its whole group.
    terminate_process_group(child->pid, timings().task_kill_grace);
    run.timed_out = stop == WaitStop::TimeLimit;
    run.quit = stop == WaitStop::Quit;
    run.stopped = stop == WaitStop::Asked;
  }
  return run;
}

std::string duration_text(std::chrono::milliseconds limit) {
  // Whole seconds are shown as seconds, all else in milliseconds: 2000 gives "2 秒", 1500 gives
  // "1500 毫秒".
  if (limit.count() % 1000 == 0) return fmt::format("{} 秒", limit.count() / 1000);
  return fmt::format("{} 毫秒", limit.count());
}

}  // namespace

RunResult run_captured(SpawnOptions command, std::optional<std::chrono::milliseconds> time_limit) {
  return capture(std::move(command), std::nullopt, true, RunLimits{time_limit});
}

RunResult run_captured_with_input(SpawnOptions command, std::string_view input,
                                  std::optional<std::chrono::milliseconds> time_limit) {
  return capture(std::move(command), input, true, RunLimits{time_limit});
}

RunResult run_captured(SpawnOptions command, const RunLimits& limits) {
  return capture(std::move(command), std::nullopt, true, limits);
}

RunResult run_captured_with_input(SpawnOptions command, std::string_view input, const RunLimits& limits) {
  return capture(std::move(command), input, true, limits);
}

RunResult run_bounded(SpawnOptions command, const RunLimits& limits) {
  return capture(std::move(command), std::nullopt, false, limits);
}

support::Expected<std::pair<int, WaitStop>, std::error_code> wait_for_child_bounded(pid_t pid,
                                                                                    const RunLimits& limits) {
  // The deadline starts with this call, not with the start of the child.
  return wait_watched(pid, watch_for(limits));
}

std::string ran_too_long(std::string_view what, std::chrono::milliseconds limit) {
  // A space only after a Latin name: "micromamba create 未在", "用户信息脚本未在".
  const bool latin_end = !what.empty() && static_cast<unsigned char>(what.back()) < 0x80;
  return fmt::format("{}{}未在 {}内结束，已终止", what, latin_end ? " " : "", duration_text(limit));
}

RunResult run_captured(const std::string& program, const std::vector<std::string>& args) {
  SpawnOptions command;
  command.program = program;
  // Holds the arguments without the program name, which spawn_child puts first itself.
  command.args = args;
  command.search_path = true;
  // No limit is given, so this waits as long as the child runs.
  return run_captured(std::move(command));
}

// Exit code 3 gives 3; a child ended by SIGKILL gives -1, which no real exit code can be, as those
// run from 0 to 255.
int exit_status_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

std::string optional_exit_status(int exit_status) {
  return exit_status < 0 ? "None" : fmt::format("Some({})", exit_status);
}

}  // namespace tessellar::support
