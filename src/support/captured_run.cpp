#include "support/captured_run.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

namespace tessellar::support {
namespace {

using Clock = std::chrono::steady_clock;

int poll_timeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT32_MAX));
}

// Reads both streams until both reach their end; false when the deadline passes first.
bool drain(int out_fd, int err_fd, CapturedRun& run, std::optional<Clock::time_point> deadline) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&run.standard_output, &run.standard_error};
  std::array<char, 4096> buffer{};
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
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  return true;
}

}  // namespace

error::Result<CapturedRun> run_captured(SpawnOptions command, std::optional<std::chrono::milliseconds> time_limit) {
  command.stdout_mode = ChildStream::Pipe;
  command.stderr_mode = ChildStream::Pipe;
  std::optional<Clock::time_point> deadline;
  if (time_limit) deadline = Clock::now() + *time_limit;
  auto child = spawn_child(command);
  if (!child) return error::fail(error::AppError::from_io(child.error()));

  CapturedRun run;
  if (!drain(child->stdout_pipe.get(), child->stderr_pipe.get(), run, deadline)) {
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
