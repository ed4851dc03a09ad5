#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "support/worker_pool.hpp"

namespace tessellar::support {

// Runs its jobs on the worker pool one after another, in the order they were submitted: work
// that must keep its order leaves the thread that submits it without racing itself.
class SerialLane : public std::enable_shared_from_this<SerialLane> {
 public:
  static std::shared_ptr<SerialLane> on(WorkerPool& pool);

  // Any thread. An exception escaping the job is logged and dropped; the next job still runs.
  void submit(std::function<void()> job);

 private:
  explicit SerialLane(WorkerPool& pool) : pool_(pool) {}
  void run_queued();

  WorkerPool& pool_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
};

}  // namespace tessellar::support
