/*
 * Runs each task body on its own detached thread and keeps a count that a caller can wait on for a
 * limited time. A start creates the cancel channel, registers its sending half and only then
 * spawns, so a refused id costs no thread. Starts, finishing threads and the waiter share the
 * counter under one mutex.
 */
#include "executor/task_start.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/json_record.hpp"

TESSELLAR_JSON_RECORD(tessellar::executor::StartCliTaskResponse, field("task_id", &R::task_id));

namespace tessellar::executor {

namespace {

// The bodies running now, for quitting to wait on.
struct RunningBodies {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
};

RunningBodies& running_bodies() {
  // Never deleted, so a detached thread that ends during process exit still finds a live mutex.
  static RunningBodies& value = *new RunningBodies;
  return value;
}

// Counts one body from before its thread starts until it has returned (or never started).
class BodyCount {
 public:
  BodyCount() {
    std::lock_guard hold(running_bodies().mutex);
    ++running_bodies().count;
  }
  BodyCount(const BodyCount&) = delete;
  BodyCount& operator=(const BodyCount&) = delete;
  ~BodyCount() {
    std::lock_guard hold(running_bodies().mutex);
    // With three bodies running, the first two endings wake nobody; the third reaches 0 and wakes
    // the waiters.
    if (--running_bodies().count == 0) running_bodies().ended.notify_all();
  }
};

}  // namespace

void spawn_detached_thread(std::function<void()> run) { std::thread(std::move(run)).detach(); }

bool wait_for_background_tasks(std::chrono::milliseconds limit) {
  std::unique_lock hold(running_bodies().mutex);
  // A count already at 0 answers true at once; at the limit the answer is the condition's value
  // then.
  return running_bodies().ended.wait_for(hold, limit, [] { return running_bodies().count == 0; });
}

error::Result<StartCliTaskResponse> start_background_task(const TaskRegistry& registry, std::string task_id,
                                                          EventEmitter emit, TaskBody body,
                                                          const ThreadSpawner& spawn) {
  auto channel = make_cancel_channel();
  if (!channel) return error::fail(std::move(channel.error()));
  // Read before the receiver is moved into the task below.
  const std::uint64_t generation = channel->receiver.generation();
  if (auto registered = registry.register_task(task_id, std::move(channel->sender)); !registered) {
    return error::fail(std::move(registered.error()));
  }
  StartedTask task{task_id, std::move(channel->receiver), std::move(emit), registry};
  // Shared because std::function needs a copyable closure and BodyCount cannot be copied; the
  // count drops when the last holder lets go.
  auto counted = std::make_shared<BodyCount>();
  try {
    spawn([body = std::move(body), task = std::move(task), generation, counted]() mutable {
      TaskGuard registration(task.registry, task.task_id, generation);
      body(std::move(task));
      counted.reset();
    });
  } catch (const std::system_error& e) {
    // The closure never ran, so no TaskGuard exists to end the registration.
    registry.unregister(task_id, generation);
    return error::fail(error::AppError::from_io(e.code()));
  }
  return StartCliTaskResponse{std::move(task_id)};
}

}  // namespace tessellar::executor
