#pragma once

// The process groups of the task steps running now, so that quitting can end what a task did
// not end by itself in time.

#include <sys/types.h>

namespace tessellar::executor {

// A step's child, leader of its own group, once it is started.
void add_live_process_group(pid_t leader);
// Before the child is reaped, so a listed id is never one the system gave out again.
void forget_live_process_group(pid_t leader);

// SIGKILL to every listed group and to the descendants that left it; answers how many groups
// there were.
int kill_live_process_groups();

}  // namespace tessellar::executor
