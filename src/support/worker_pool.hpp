#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace tessellar::support {

// One elastic pool for asynchronous command bodies and the blocking jobs they wait for. A job
// never waits for a free worker: when every worker is busy (running or blocked) a new one is
// started, so a slow command never delays another. Workers idle for `idle_timeout` end.
class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  // Waits for the running jobs and ends the workers; the shared pool is never destroyed.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The process-wide pool, created on first use.
  static WorkerPool& shared();

  // Runs `job` on a worker. An exception escaping the job is logged and dropped.
  void submit(std::function<void()> job);

  // Runs `job` on a worker; the future gives its result or its exception.
  template <class F>
  auto spawn(F&& job) -> std::future<std::invoke_result_t<F&>> {
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F&>()>>(std::forward<F>(job));
    auto result = task->get_future();
    submit([task] { (*task)(); });
    return result;
  }

  // Waits until no job is queued or running, at most `limit` (quitting: the jobs hold the
  // application); answers whether the pool is drained.
  bool drain(std::chrono::milliseconds limit);

  // Workers alive now (busy and idle), and those waiting for a job.
  std::size_t worker_count() const;
  std::size_t idle_count() const;

 private:
  void work();

  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_ended_;
  std::condition_variable drained_;
  std::size_t busy_ = 0;
  std::deque<std::function<void()>> jobs_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Runs `job` (answering error::Result<T>) on the shared pool and waits for it. A job that ends
// in an exception (a panic included) becomes `Other` with "{prefix}: {what}", the prefix being
// the command's own text ending in "任务异常终止". The failure is made by the result's own error
// type, which support does not know.
template <class F>
auto run_blocking_job(std::string_view prefix, F&& job) -> std::invoke_result_t<F&> {
  using Failure = typename std::invoke_result_t<F&>::error_type;
  auto pending = WorkerPool::shared().spawn(std::forward<F>(job));
  try {
    return pending.get();
  } catch (const std::exception& e) {
    return tl::unexpected<Failure>(Failure::other(fmt::format("{}: {}", prefix, e.what())));
  }
}

}  // namespace tessellar::support
