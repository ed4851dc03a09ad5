#include "lifecycle/quit_sequence.hpp"

#include <system_error>
#include <thread>

#include "executor/live_process_groups.hpp"
#include "executor/manager.hpp"
#include "executor/task_start.hpp"
#include "logs/logger.hpp"
#include "support/quit_signal.hpp"
#include "support/timings.hpp"
#include "support/worker_pool.hpp"

namespace tessellar::lifecycle {
namespace {

constexpr std::string_view kQuitSequenceLog = "lifecycle";

void stop_everything(const shell::AppHandle& app) {
  const auto& limits = support::timings();
  if (const auto* registry = app.try_state<executor::TaskRegistry>()) {
    if (const auto cancelled = registry->cancel_all(); cancelled > 0) {
      logs::info(kQuitSequenceLog, "退出：已取消 {} 个运行中的任务", cancelled);
    }
  }
  // Downloads and installations of the toolchain are no tasks: they end on the quit signal.
  support::quit_and_end_bound_children(limits.quit_children_limit);
  if (!executor::wait_for_background_tasks(limits.quit_task_wait)) {
    const int killed = executor::kill_live_process_groups();
    logs::warn(kQuitSequenceLog, "退出：任务未在时限内结束，已强制终止 {} 个进程组", killed);
    // Killed steps reap their children and end their bodies promptly.
    (void)executor::wait_for_background_tasks(limits.quit_task_wait);
  }
  if (!support::WorkerPool::shared().drain(limits.quit_pool_drain)) {
    logs::warn(kQuitSequenceLog, "退出：后台作业未在时限内结束");
  }
  logs::info(kQuitSequenceLog, "应用退出");
  logs::flush();
}

}  // namespace

void ApplicationQuit::request(const shell::AppHandle& app) {
  if (under_way_.exchange(true)) return;
  shell::Shell& shell = app.shell();
  try {
    // The handle lives for the whole run, which goes on until this thread ends the loop.
    std::thread([&app, &shell] {
      stop_everything(app);
      shell.exit(0);
    }).detach();
  } catch (const std::system_error& e) {
    logs::error(kQuitSequenceLog, "退出线程无法启动，直接退出: {}", e.what());
    shell.exit(0);
  }
}

}  // namespace tessellar::lifecycle
