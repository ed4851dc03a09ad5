#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "support/expected.hpp"
#include "support/process_tree.hpp"

extern char** environ;

namespace tessellar::support {
namespace {

std::error_code errno_code() { return {errno, std::system_category()}; }
std::error_code as_error(int rc) { return {rc, std::system_category()}; }

// The posix_spawn attribute objects, and the child's ends of its pipes, which must stay open
// until the spawn has read the action list and are closed in the parent right after.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  std::vector<UniqueFd> child_ends;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Wires one standard stream of the child; returns our end of its pipe when it has one.
support::Expected<UniqueFd, std::error_code> wire_stream(SpawnSetup& setup, ChildStream mode, int target) {
  const bool child_reads = target == STDIN_FILENO;
  if (mode == ChildStream::Discard) {
    const int flags = child_reads ? O_RDONLY : O_WRONLY;
    if (int rc = posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", flags, 0); rc != 0) {
      return tl::unexpected(as_error(rc));
    }
  }
  if (mode != ChildStream::Pipe) return UniqueFd{};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(errno_code());
  const int child_end = child_reads ? fds[0] : fds[1];
  UniqueFd our_end(child_reads ? fds[1] : fds[0]);
  setup.child_ends.emplace_back(child_end);
  // dup2 in the child clears close-on-exec on the target descriptor only.
  if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, child_end, target); rc != 0) {
    return tl::unexpected(as_error(rc));
  }
  return our_end;
}

}  // namespace

std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> child_environment(const EnvPairs& envs, const std::vector<std::string>& removed) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::ranges::find(removed, variable_name(*entry)) == removed.end()) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : envs) {
    std::string entry = name + "=" + value;
    bool replaced = false;
    for (auto& existing : entries) {
      if (variable_name(existing) == name) {
        existing = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.push_back(std::move(entry));
  }
  return entries;
}

support::Expected<SpawnedChild, std::error_code> spawn_child(const SpawnOptions& options) {
  SpawnSetup setup;
  SpawnedChild child;
  auto in = wire_stream(setup, options.stdin_mode, STDIN_FILENO);
  if (!in) return tl::unexpected(in.error());
  child.stdin_pipe = std::move(*in);
  auto out = wire_stream(setup, options.stdout_mode, STDOUT_FILENO);
  if (!out) return tl::unexpected(out.error());
  auto err = wire_stream(setup, options.stderr_mode, STDERR_FILENO);
  if (!err) return tl::unexpected(err.error());
  child.stdout_pipe = std::move(*out);
  child.stderr_pipe = std::move(*err);

  const int first_not_passed = 3 + static_cast<int>(options.passed_descriptors.size());
  for (std::size_t i = 0; i < options.passed_descriptors.size(); ++i) {
    // A copy above every target first: a dup2 onto itself would keep close-on-exec, and a later
    // target must not overwrite a descriptor still to be passed.
    UniqueFd copy(fcntl(options.passed_descriptors[i], F_DUPFD_CLOEXEC, first_not_passed));
    if (!copy.valid()) return tl::unexpected(errno_code());
    if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, copy.get(), 3 + static_cast<int>(i)); rc != 0) {
      return tl::unexpected(as_error(rc));
    }
    setup.child_ends.push_back(std::move(copy));
  }
  // Nothing else reaches the child: the libraries loaded here leave descriptors inheritable.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, first_not_passed); rc != 0) {
    return tl::unexpected(as_error(rc));
  }
  if (options.cwd) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd->c_str()); rc != 0) {
      return tl::unexpected(as_error(rc));
    }
  }
  // A child starts with no blocked signals and default dispositions, whatever the spawning
  // thread masks or ignores: otherwise a task could not be stopped with SIGTERM.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  if (options.own_process_group) {
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.attributes, flags);

  const std::string program = options.program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = child_environment(options.envs, options.removed_envs);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const auto spawn = options.search_path ? posix_spawnp : posix_spawn;
  pid_t pid = -1;
  if (int rc = spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data()); rc != 0) {
    return tl::unexpected(as_error(rc));
  }
  child.pid = pid;
  return child;
}

support::Expected<int, std::error_code> wait_for_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return tl::unexpected(errno_code());
  }
  return status;
}

support::Expected<bool, std::error_code> exits_within(pid_t pid, std::chrono::milliseconds limit) {
  // The pidfd becomes readable when the child exits, so the wait needs no polling loop.
  const UniqueFd exit_fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!exit_fd.valid()) return tl::unexpected(errno_code());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd exited{exit_fd.get(), POLLIN, 0};
    const int ready = ::poll(&exited, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return tl::unexpected(errno_code());
    if (ready > 0) return true;
    if (left.count() <= 0) return false;
  }
}

support::Expected<std::optional<int>, std::error_code> wait_for_child_within(pid_t pid,
                                                                             std::chrono::milliseconds limit) {
  const auto exited = exits_within(pid, limit);
  if (!exited) return tl::unexpected(exited.error());
  if (!*exited) return std::optional<int>{};
  return wait_for_child(pid);
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  drop_result(wait_for_child(pid), "killed: its status says nothing");
}

void terminate_process_group(pid_t leader, std::chrono::milliseconds grace) {
  // Descendants that left the group are found by descent, and only before the leader ends: then
  // its children pass to init.
  auto descendants = process_descendants(leader);
  ::kill(-leader, SIGTERM);
  signal_processes(descendants, SIGTERM);
  std::this_thread::sleep_for(grace);
  // And those the leader started during the grace period.
  for (const auto& process : process_descendants(leader)) {
    if (std::find(descendants.begin(), descendants.end(), process) == descendants.end()) {
      descendants.push_back(process);
    }
  }
  ::kill(-leader, SIGKILL);
  signal_processes(descendants, SIGKILL);
  ::kill(leader, SIGKILL);
  drop_result(wait_for_child(leader), "killed: its status says nothing");
}

int exit_code_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace tessellar::support
