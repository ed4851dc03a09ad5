/*
 * Queues jobs and lets a single pool task at a time drain them, which keeps their order. The
 * running flag, guarded by the same mutex as the queue, tells whether such a task exists.
 */
#include "support/serial_lane.hpp"

#include <exception>

#include <fmt/format.h>

#include "support/log_sink.hpp"

namespace tessellar::support {

std::shared_ptr<SerialLane> SerialLane::on(WorkerPool& pool) {
  return std::shared_ptr<SerialLane>(new SerialLane(pool));
}

void SerialLane::submit(std::function<void()> job) {
  const std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (running_) return;
  running_ = true;
  // The captured pointer keeps the lane alive until its queue is drained.
  pool_.submit([lane = shared_from_this()] { lane->run_queued(); });
}

void SerialLane::run_queued() {
  for (;;) {
    std::function<void()> job;
    {
      const std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        // Cleared under the lock that saw the queue empty, so a concurrent submit either is seen
        // here or starts a new task.
        running_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      // Runs unlocked, so a job may submit to its own lane.
      job();
    } catch (const std::exception& e) {
      sink_write(SinkLevel::Error, "serial_lane", fmt::format("a serial job ended in an exception: {}", e.what()));
    } catch (...) {
      sink_write(SinkLevel::Error, "serial_lane", "a serial job ended in an unknown exception");
    }
  }
}

}  // namespace tessellar::support
