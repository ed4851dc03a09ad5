#include "executor/live_process_groups.hpp"

#include <signal.h>

#include <mutex>
#include <set>

#include "support/process_tree.hpp"

namespace tessellar::executor {
namespace {

struct Groups {
  std::mutex mutex;
  std::set<pid_t> leaders;
};

Groups& groups() {
  static Groups& value = *new Groups;
  return value;
}

}  // namespace

void add_live_process_group(pid_t leader) {
  std::lock_guard hold(groups().mutex);
  groups().leaders.insert(leader);
}

void forget_live_process_group(pid_t leader) {
  std::lock_guard hold(groups().mutex);
  groups().leaders.erase(leader);
}

int kill_live_process_groups() {
  std::lock_guard hold(groups().mutex);
  for (const pid_t leader : groups().leaders) {
    // The descendants that left the group first, while the leader still links them to it.
    support::signal_processes(support::process_descendants(leader), SIGKILL);
    ::kill(-leader, SIGKILL);
  }
  return static_cast<int>(groups().leaders.size());
}

}  // namespace tessellar::executor
