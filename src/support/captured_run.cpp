#include "support/captured_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include <fmt/format.h>

namespace tessellar::support {
namespace {

using Clock = std::chrono::steady_clock;

int poll_timeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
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

// Feeds `input` to `in` (closing it once written) while reading both streams until both reach
// their end; false when the deadline passes first.
bool exchange(UniqueFd& in, std::string_view input, int out_fd, int err_fd, CapturedRun& run,
              std::optional<Clock::time_point> deadline) {
  enum { kIn, kOut, kErr };
  // Never block on a child that stops reading while its output fills up.
  if (in.valid()) ::fcntl(in.get(), F_SETFL, O_NONBLOCK);
  if (input.empty()) in.reset();
  std::array<pollfd, 3> fds{pollfd{in.get(), POLLOUT, 0}, pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&run.standard_output, &run.standard_error};
  std::array<char, 4096> buffer{};
  std::size_t written = 0;
  int open_streams = 2;
  while (open_streams > 0) {
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (ready == 0) {
      if (Clock::now() >= *deadline) return false;
      continue;
    }
    if (fds[kIn].fd >= 0 && fds[kIn].revents != 0) {
      const ssize_t n = ::write(fds[kIn].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) {
        in.reset();
        fds[kIn].fd = -1;
      }
    }
    for (int stream : {kOut, kErr}) {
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
  return true;
}

error::Result<CapturedRun> capture(SpawnOptions command, std::optional<std::string_view> input,
                                   std::optional<std::chrono::milliseconds> time_limit) {
  command.stdin_mode = input ? ChildStream::Pipe : ChildStream::Inherit;
  command.stdout_mode = ChildStream::Pipe;
  command.stderr_mode = ChildStream::Pipe;
  std::optional<Clock::time_point> deadline;
  if (time_limit) deadline = Clock::now() + *time_limit;
  const SigpipeBlocked quiet_pipe;
  auto child = spawn_child(command);
  if (!child) return error::fail(error::AppError::from_io(child.error()));

  CapturedRun run;
  if (!exchange(child->stdin_pipe, input.value_or(""), child->stdout_pipe.get(), child->stderr_pipe.get(), run,
                deadline)) {
    kill_and_reap(child->pid);
    run.timed_out = true;
    return run;
  }
  auto status = deadline ? wait_for_child_within(child->pid, std::chrono::milliseconds(poll_timeout(deadline)))
                         : wait_for_child(child->pid).map([](int raw) { return std::optional<int>(raw); });
  if (!status) return error::fail(error::AppError::from_io(status.error()));
  if (!*status) {
    // It closed its streams but still runs.
    kill_and_reap(child->pid);
    run.timed_out = true;
    return run;
  }
  run.exit_status = exit_status_of(**status);
  return run;
}

}  // namespace

error::Result<CapturedRun> run_captured(SpawnOptions command, std::optional<std::chrono::milliseconds> time_limit) {
  return capture(std::move(command), std::nullopt, time_limit);
}

error::Result<CapturedRun> run_captured_with_input(SpawnOptions command, std::string_view input,
                                                   std::optional<std::chrono::milliseconds> time_limit) {
  return capture(std::move(command), input, time_limit);
}

error::Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args) {
  SpawnOptions command;
  command.program = program;
  command.args = args;
  command.search_path = true;
  return run_captured(std::move(command));
}

int exit_status_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

std::string optional_exit_status(int exit_status) {
  return exit_status < 0 ? "None" : fmt::format("Some({})", exit_status);
}

}  // namespace tessellar::support
