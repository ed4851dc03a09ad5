/*
 * Keeps a mutex-guarded table of cancel senders by task id. A sender enters at registration and
 * leaves when its task unregisters or is cancelled, and cancelling fires it. Removed senders are
 * moved out under the lock but fired or destroyed after its release, so that work does not hold up
 * the table.
 */
#include "executor/manager.hpp"

#include <map>
#include <mutex>

#include "logs/logger.hpp"

namespace tessellar::executor {

struct TaskRegistry::Shared {
  std::mutex mutex;
  // The transparent comparison lets a string_view id be looked up without building a string.
  std::map<std::string, CancelSender, std::less<>> tasks;
};

TaskRegistry::TaskRegistry() : shared_(std::make_shared<Shared>()) {}

error::Result<void> TaskRegistry::register_task(std::string task_id, CancelSender sender) const {
  {
    std::lock_guard lock(shared_->mutex);
    // Tested before anything is moved, so a refused id is still intact for the error below.
    if (!shared_->tasks.contains(task_id)) {
      shared_->tasks.emplace(std::move(task_id), std::move(sender));
      return {};
    }
  }
  return error::fail(error::AppError::task_already_running(std::move(task_id)));
}

void TaskRegistry::unregister(std::string_view task_id, std::uint64_t generation) const {
  CancelSender removed;
  {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->tasks.find(task_id);
    if (it == shared_->tasks.end() || it->second.generation() != generation) return;
    removed = std::move(it->second);
    shared_->tasks.erase(it);
  }
}

error::Result<void> TaskRegistry::cancel_task(std::string_view task_id) const {
  CancelSender removed;
  {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->tasks.find(task_id);
    if (it == shared_->tasks.end()) return error::fail(error::AppError::task_not_found(std::string(task_id)));
    removed = std::move(it->second);
    shared_->tasks.erase(it);
  }
  removed.fire();
  logs::info("executor", "已向任务 [{}] 发送终止信号", task_id);
  return {};
}

std::size_t TaskRegistry::running_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->tasks.size();
}

std::size_t TaskRegistry::cancel_all() const {
  std::map<std::string, CancelSender, std::less<>> removed;
  {
    std::lock_guard lock(shared_->mutex);
    // The swap empties the table in one step; a task registered afterwards is not part of this
    // round.
    removed.swap(shared_->tasks);
  }
  for (auto& [task_id, sender] : removed) {
    sender.fire();
    logs::info("executor", "已向任务 [{}] 发送终止信号", task_id);
  }
  return removed.size();
}

}  // namespace tessellar::executor
