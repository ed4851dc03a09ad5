/*
 * Opens an environment task by queuing on the shared micromamba mutex and, once it is held,
 * clearing a stale package lock.
 */
#include "services/dashboard/conda/environments/write_lock_stages.hpp"

#include <mutex>

#include "toolchain/mamba_write_lock.hpp"

namespace tessellar::conda {

HeldWriteLock take_write_lock(const executor::EventEmitter& emit, std::string_view task_id,
                              const std::filesystem::path& data_dir, std::string_view queued_stage) {
  executor::emit_progress(emit, task_id, queued_stage, 0.02);
  auto& write_lock = toolchain::mamba_write_lock();
  write_lock.lock([&] { executor::emit_progress(emit, task_id, "waitLock", 0.04); });
  // The mutex was locked through its own call because only that takes the waiting callback;
  // adopting it hands over the release without locking twice.
  std::unique_lock lock(write_lock, std::adopt_lock);
  executor::emit_progress(emit, task_id, "lockAcquired", 0.06);
  executor::emit_progress(emit, task_id, "cleanLocks", 0.07);
  return {std::move(lock), toolchain::clear_stale_mamba_lock(data_dir)};
}

}  // namespace tessellar::conda
