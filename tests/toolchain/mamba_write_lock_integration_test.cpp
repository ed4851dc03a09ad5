/*
 * Tests the lock behind mamba_write_lock() and the clean-up of a leftover lock file. The first
 * test queues five threads one by one and compares the order in which they got the lock. The
 * others share a fixture with a data root that holds an empty lock file; what `pgrep` finds on
 * PATH decides whether clear_stale_mamba_lock() keeps or removes that file. PATH is changed for
 * the whole process and is put back by the listener that gives each test its HOME.
 */
#include "toolchain/mamba_write_lock.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "executor/task_test_support.hpp"
#include "support/child_process.hpp"
#include "support/expected.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::toolchain {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// True once the thread sleeps in the kernel, that is, waits for its turn.
bool thread_is_blocked(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The state letter follows the thread's name, which stands in parentheses and may hold spaces or
  // a `)` itself. Searching from the end copes with that: in `12 (a) b) S 1` the last `)` is two
  // characters before the S.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

TEST(MambaWriteLock, IsGrantedInTheOrderOfAsking) {
  auto& lock = mamba_write_lock();
  std::vector<int> order;
  std::mutex order_mutex;
  std::vector<std::thread> waiters;
  // Held here so that all five threads have to queue.
  lock.lock();
  for (int i = 0; i < 5; ++i) {
    // Lives for one round only, though the thread writes to it by reference. The wait at the end
    // of the round lasts until the id is set and the thread sleeps, which also keeps the next
    // thread from asking earlier than this one.
    std::atomic<pid_t> tid{0};
    waiters.emplace_back([&, i] {
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      std::lock_guard held(lock);
      // Taken while the tested lock is still held, so the numbers are stored in the order the lock
      // was granted.
      std::lock_guard guard(order_mutex);
      order.push_back(i);
    });
    while (tid == 0 || !thread_is_blocked(tid)) std::this_thread::sleep_for(1ms);
  }
  lock.unlock();
  for (auto& t : waiters) t.join();
  EXPECT_THAT(order, ::testing::ElementsAre(0, 1, 2, 3, 4));
}

class StaleMambaLock : public ::testing::Test {
 protected:
  fs::path root = testing::make_temp_dir("data");
  // Built from `root`, which must therefore stay declared above it.
  fs::path lock_file = root / "mamba" / "pkgs" / "pkgs.lock";
  fs::path tools = testing::make_temp_dir("bin");

  void SetUp() override {
    fs::create_directories(lock_file.parent_path());
    std::ofstream(lock_file) << "";
  }

  // Puts a pgrep with this shell body first in PATH (and nothing else).
  void fake_pgrep(const std::string& body) {
    std::ofstream(tools / "pgrep") << "#!/bin/sh\n" << body << "\n";
    fs::permissions(tools / "pgrep", fs::perms(0755));
    setenv("PATH", tools.c_str(), 1);
  }
};

TEST_F(StaleMambaLock, LiveMicromambaKeepsTheLockFile) {
  testing::CapturedLog logs;
  support::SpawnOptions holder;
  holder.program = testing::standin("micromamba");
  holder.envs = {{"STANDIN_SLEEP_MS", "10000"}};
  auto child = support::spawn_child(holder);
  ASSERT_TRUE(child.has_value());

  EXPECT_TRUE(clear_stale_mamba_lock(root).has_value());
  EXPECT_TRUE(fs::exists(lock_file));
  EXPECT_TRUE(logs.contains(logs::Level::Info, "welcome_env",
                            "检测到存活的 micromamba 进程，保留锁文件 " + lock_file.string()));
  // Ended and reaped at once, so that no later test finds this micromamba.
  kill(child->pid, SIGKILL);
  support::drop_result(support::wait_for_child(child->pid), "killed: only its reaping matters");
}

TEST_F(StaleMambaLock, WithoutAnotherHolderTheLockFileIsRemoved) {
  struct Case {
    const char* name;
    const char* pgrep;  // nullptr: no pgrep in PATH
  };
  // Status 1 is how pgrep reports no match. `$PPID` is the process that started the script, so the
  // second case lists only the caller, among blank lines and padding that the parsing has to cope
  // with.
  const Case cases[] = {
      {"nothing matched", "exit 1"},
      {"only this process", "echo; echo \"  $PPID \"; echo"},
      {"pgrep missing", nullptr},
  };
  for (const auto& c : cases) {
    // The round before removed the lock file and may have left a fake pgrep, so both are reset.
    std::ofstream(lock_file) << "";
    fs::remove(tools / "pgrep");
    if (c.pgrep) {
      fake_pgrep(c.pgrep);
    } else {
      // With the empty tool folder as the whole PATH, the machine's own pgrep is out of reach too.
      setenv("PATH", tools.c_str(), 1);
    }
    testing::CapturedLog logs;
    EXPECT_TRUE(clear_stale_mamba_lock(root).has_value()) << c.name;
    EXPECT_FALSE(fs::exists(lock_file)) << c.name;
    EXPECT_TRUE(logs.contains(logs::Level::Warn, "welcome_env",
                              "检测到陈旧的 mamba 锁文件 " + lock_file.string() + "，正在清理"))
        << c.name;
  }
}

TEST_F(StaleMambaLock, NoLockFileMeansNoPgrepRun) {
  fs::remove(lock_file);
  fake_pgrep("touch '" + (tools / "ran").string() + "'; exit 1");
  EXPECT_TRUE(clear_stale_mamba_lock(root).has_value());
  EXPECT_FALSE(fs::exists(tools / "ran"));
}

// The fake pgrep reports no match, so the code goes on to the removal; unlinking a folder fails on
// Linux with "Is a directory", and that text must reach the message along with the path.
TEST_F(StaleMambaLock, AFolderInPlaceOfTheLockFailsTheRemoval) {
  fs::remove(lock_file);
  fs::create_directory(lock_file);
  fake_pgrep("exit 1");
  auto result = clear_stale_mamba_lock(root);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(error::display_text(result.error()),
            "Conda 环境状态异常。详情: 清理陈旧的 mamba 锁失败 " + lock_file.string() + ": Is a directory");
}

}  // namespace
}  // namespace tessellar::toolchain
