#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "error/app_error.hpp"
#include "executor/events.hpp"
#include "support/fifo_mutex.hpp"

namespace tessellar::conda {

// The opening of every environment task: reports its queued stage and "waitLock", waits for the
// micromamba write lock, reports "lockAcquired" and "cleanLocks" and clears a stale package
// lock of the data root. The lock comes back held even when the clean-up failed, so the task
// reports that failure before it lets go.
struct HeldWriteLock {
  std::unique_lock<support::FifoMutex> lock;
  error::Result<void> cleared;
};
HeldWriteLock take_write_lock(const executor::EventEmitter& emit, std::string_view task_id,
                              const std::filesystem::path& data_dir, std::string_view queued_stage = "queuing");

}  // namespace tessellar::conda
