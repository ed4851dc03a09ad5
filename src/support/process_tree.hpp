#pragma once

// The processes below a child as the kernel's process table shows them, whatever process group
// or session they moved to: a descendant that called setsid() or setpgid() no longer receives
// what is sent to the child's group, but it is still found by descent while its parents live.

#include <sys/types.h>

#include <vector>

namespace tessellar::support {

struct ProcessIdentity {
  pid_t pid = 0;
  unsigned long long start_time = 0;  // in clock ticks after boot: tells a reused id apart
  bool operator==(const ProcessIdentity&) const = default;
};

// Every living descendant of `root` (children, their children, …), `root` excluded.
std::vector<ProcessIdentity> process_descendants(pid_t root);

// Sends `signal` to each of `processes` that is still the process it was.
void signal_processes(const std::vector<ProcessIdentity>& processes, int signal);

}  // namespace tessellar::support
