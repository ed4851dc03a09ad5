#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/expected.hpp"
#include "support/unique_fd.hpp"

namespace tessellar::support {

// Variables added to the inherited environment, in order; a later pair with the same name wins.
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

enum class ChildStream { Inherit, Pipe, Discard };

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;
  EnvPairs envs;
  // Variables of the inherited environment the child does not get.
  std::vector<std::string> removed_envs;
  std::optional<std::filesystem::path> cwd;
  // Look the program up in PATH instead of using it unchanged.
  bool search_path = false;
  // Make the child the leader of a new process group, so its whole tree can be signalled.
  bool own_process_group = false;
  ChildStream stdin_mode = ChildStream::Inherit;
  ChildStream stdout_mode = ChildStream::Inherit;
  ChildStream stderr_mode = ChildStream::Inherit;
  // Descriptors the child also gets, as 3, 4, … in this order.
  std::vector<int> passed_descriptors;
};

// A started child. Not reaped: the caller waits for it by its process id.
struct SpawnedChild {
  pid_t pid = -1;
  UniqueFd stdin_pipe;   // valid when stdin_mode was Pipe
  UniqueFd stdout_pipe;  // valid when stdout_mode was Pipe
  UniqueFd stderr_pipe;  // valid when stderr_mode was Pipe
};

// Starts the child with posix_spawn; every descriptor this process opens is close-on-exec, so
// the child gets only its three standard streams.
support::Expected<SpawnedChild, std::error_code> spawn_child(const SpawnOptions& options);

// The name of an environment entry "NAME=value".
std::string_view variable_name(std::string_view entry);

// The environment of a child: ours without the removed variables, with the pairs added.
std::vector<std::string> child_environment(const EnvPairs& envs, const std::vector<std::string>& removed = {});

// Waits for this one child (never for any child); the raw wait status.
support::Expected<int, std::error_code> wait_for_child(pid_t pid);

// Whether this one child ends within `limit`; it is left unreaped.
support::Expected<bool, std::error_code> exits_within(pid_t pid, std::chrono::milliseconds limit);

// Waits at most `limit` for this one child: its raw wait status, or none while it still runs.
support::Expected<std::optional<int>, std::error_code> wait_for_child_within(pid_t pid,
                                                                             std::chrono::milliseconds limit);

// Kills the child with SIGKILL and reaps it, ignoring failures of both.
void kill_and_reap(pid_t pid);

// Ends a child that leads its own process group: SIGTERM to the group and to every descendant
// that left it (setsid, setpgid), SIGKILL to them all after the grace period, then the child's
// reaping. Errors are ignored. The child is reaped last, so its process-group id cannot be
// reused while it is signalled.
void terminate_process_group(pid_t leader, std::chrono::milliseconds grace);

// Exit status for a normal exit, 128 + signal for a death by signal, -1 otherwise.
int exit_code_of(int wait_status);

}  // namespace tessellar::support
