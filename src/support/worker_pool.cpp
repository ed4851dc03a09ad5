/*
 * Runs queued jobs on detached threads that are started on demand and end after idling. One mutex
 * guards the queue and all the counters. Submitting either wakes an idle worker or starts a new
 * one, and each worker loops between waiting, taking the front job and running it unlocked.
 */
#include "support/worker_pool.hpp"

#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "support/log_sink.hpp"

namespace tessellar::support {

WorkerPool::WorkerPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // Detached threads still use the members, so destruction waits for the last one. Workers look at
  // stopping_ only when the queue is empty, so queued jobs run first.
  all_ended_.wait(lock, [this] { return workers_ == 0; });
}

WorkerPool& WorkerPool::shared() {
  // Never destroyed, so no exit-time destructor waits for a worker.
  static WorkerPool& pool = *new WorkerPool();
  return pool;
}

void WorkerPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // Idle workers already woken for earlier jobs are spoken for.
  if (idle_ >= jobs_.size()) {
    wake_.notify_one();
    return;
  }
  // With one idle worker and two queued jobs, the second gets its own thread. Counting it here,
  // under the lock, keeps the destructor from missing a thread that has not begun yet.
  ++workers_;
  std::thread([this] { work(); }).detach();
}

bool WorkerPool::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return drained_.wait_for(lock, limit, [this] { return busy_ == 0 && jobs_.empty(); });
}

std::size_t WorkerPool::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

std::size_t WorkerPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      // The result is the predicate's value, so a job that arrives just as the time runs out is
      // still taken.
      const bool woken = wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!woken) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      sink_write(SinkLevel::Error, "worker_pool", fmt::format("a worker job ended in an exception: {}", e.what()));
    } catch (...) {
      sink_write(SinkLevel::Error, "worker_pool", "a worker job ended in an unknown exception");
    }
    job = nullptr;  // what the job holds goes before the pool counts it done
    lock.lock();
    if (--busy_ == 0 && jobs_.empty()) drained_.notify_all();
  }
  --workers_;
  if (workers_ == 0) all_ended_.notify_all();
}

}  // namespace tessellar::support
