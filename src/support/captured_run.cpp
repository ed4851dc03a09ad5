#include "support/captured_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

namespace tessellar::support {
namespace {

using Clock = std::chrono::steady_clock;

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

// Called through syscall(): the C library's declaration of pidfd_open lacks C linkage here.
UniqueFd open_pidfd(pid_t pid) { return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))); }

// A deadline of time_point::max() is none.
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

int poll_timeout(Clock::time_point deadline) {
  if (deadline == kNoDeadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Feeds the input, reads both streams and watches the child until the streams end and the
// child has exited, or the deadline passes. Answers whether the deadline passed first.
bool exchange(SpawnedChild& child, std::string_view input, Clock::time_point deadline, CapturedRun& run) {
  enum { kIn, kOut, kErr, kExit };
  UniqueFd exit_fd = deadline != kNoDeadline ? open_pidfd(child.pid) : UniqueFd{};
  std::array<pollfd, 4> fds{pollfd{child.stdin_pipe.get(), POLLOUT, 0}, pollfd{child.stdout_pipe.get(), POLLIN, 0},
                            pollfd{child.stderr_pipe.get(), POLLIN, 0}, pollfd{exit_fd.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&run.standard_output, &run.standard_error};
  std::array<char, 4096> buffer{};
  std::size_t written = 0;
  if (input.empty()) child.stdin_pipe.reset();
  // Never block on a child that stops reading while its output fills up.
  if (child.stdin_pipe.valid()) ::fcntl(child.stdin_pipe.get(), F_SETFL, O_NONBLOCK);
  fds[kIn].fd = child.stdin_pipe.get();
  while (fds[kOut].fd >= 0 || fds[kErr].fd >= 0 || fds[kExit].fd >= 0) {
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) return true;
    if (fds[kIn].fd >= 0 && fds[kIn].revents != 0) {
      const ssize_t n = ::write(fds[kIn].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) {
        child.stdin_pipe.reset();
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
      }
    }
    if (fds[kExit].fd >= 0 && fds[kExit].revents != 0) fds[kExit].fd = -1;
  }
  return false;
}

error::Result<CapturedRun> capture(const SpawnOptions& command, const CaptureOptions& options) {
  const Clock::time_point deadline = options.time_limit ? Clock::now() + *options.time_limit : kNoDeadline;
  const SigpipeBlocked quiet_pipe;
  auto child = spawn_child(command);
  if (!child) return error::fail(error::AppError::from_io(child.error()));

  CapturedRun run;
  run.timed_out = exchange(*child, options.input.value_or(""), deadline, run);
  if (run.timed_out) ::kill(-child->pid, SIGKILL);
  auto status = wait_for_child(child->pid);
  if (!status) return error::fail(error::AppError::from_io(status.error()));
  run.exit_status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return run;
}

}  // namespace

error::Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args) {
  SpawnOptions command;
  command.program = program;
  command.args = args;
  command.search_path = true;
  return run_captured(std::move(command), {});
}

error::Result<CapturedRun> run_captured(SpawnOptions command, const CaptureOptions& options) {
  command.stdin_mode = options.input ? ChildStream::Pipe : ChildStream::Inherit;
  command.stdout_mode = ChildStream::Pipe;
  command.stderr_mode = ChildStream::Pipe;
  if (options.time_limit) command.own_process_group = true;
  return capture(command, options);
}

}  // namespace tessellar::support
