#include "support/process_tree.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "executor/live_process_groups.hpp"
#include "support/child_process.hpp"
#include "support/expected.hpp"
#include "support/unique_fd.hpp"

namespace tessellar::support {
namespace {

// A shell leading its own group with a background child that left it for a session of its own;
// the child's id is the shell's first output line.
struct EscapingTree {
  SpawnedChild shell;
  pid_t escaped = -1;
};

EscapingTree start_escaping_tree() {
  SpawnOptions options;
  options.program = "sh";
  options.search_path = true;
  options.args = {"-c", "setsid sleep 30 & echo $!; wait"};
  options.own_process_group = true;
  options.stdout_mode = ChildStream::Pipe;
  EscapingTree tree{*spawn_child(options), -1};
  std::string line;
  char c = 0;
  pollfd readable{tree.shell.stdout_pipe.get(), POLLIN, 0};
  while (::poll(&readable, 1, 10'000) == 1 && ::read(tree.shell.stdout_pipe.get(), &c, 1) == 1 && c != '\n') {
    line += c;
  }
  if (!line.empty()) tree.escaped = std::stoi(line);
  return tree;
}

// Whether the process ends within ten seconds (a pidfd becomes readable at its end).
bool ends(pid_t pid) {
  const UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!handle.valid()) return true;
  pollfd ended{handle.get(), POLLIN, 0};
  return ::poll(&ended, 1, 10'000) == 1;
}

TEST(ProcessTree, DescendantsThatLeftTheGroupAreFoundAndEndedWithIt) {
  struct Way {
    const char* name;
    void (*end)(pid_t leader);
  };
  const Way ways[] = {
      {"a stop", [](pid_t leader) { terminate_process_group(leader, std::chrono::milliseconds(50)); }},
      {"the quit's kill",
       [](pid_t leader) {
         executor::add_live_process_group(leader);
         EXPECT_EQ(executor::kill_live_process_groups(), 1);
         executor::forget_live_process_group(leader);
         drop_result(wait_for_child(leader), "killed: only its reaping matters");
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    auto tree = start_escaping_tree();
    ASSERT_GT(tree.escaped, 0);
    // Once it leads a session of its own, no signal to the shell's group reaches it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::getsid(tree.escaped) == ::getsid(tree.shell.pid) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(::getsid(tree.escaped), ::getsid(tree.shell.pid));
    const auto found = process_descendants(tree.shell.pid);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const auto& p) { return p.pid == tree.escaped; }));
    way.end(tree.shell.pid);
    EXPECT_TRUE(ends(tree.escaped));
  }
}

}  // namespace
}  // namespace tessellar::support
