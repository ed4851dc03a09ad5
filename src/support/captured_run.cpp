#include "support/captured_run.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "support/child_process.hpp"

namespace tessellar::support {
namespace {

// Reads both streams until both reach their end.
void drain(int out_fd, int err_fd, CapturedRun& run) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&run.standard_output, &run.standard_error};
  std::array<char, 4096> buffer{};
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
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
}

}  // namespace

error::Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args) {
  SpawnOptions options;
  options.program = program;
  options.args = args;
  options.search_path = true;
  options.stdout_mode = ChildStream::Pipe;
  options.stderr_mode = ChildStream::Pipe;
  auto child = spawn_child(options);
  if (!child) return error::fail(error::AppError::from_io(child.error()));

  CapturedRun run;
  drain(child->stdout_pipe.get(), child->stderr_pipe.get(), run);
  auto status = wait_for_child(child->pid);
  if (!status) return error::fail(error::AppError::from_io(status.error()));
  run.exit_status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return run;
}

}  // namespace tessellar::support
