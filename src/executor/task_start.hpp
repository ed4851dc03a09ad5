#pragma once

// The one road of every command that starts a background task: validate and prepare first,
// then hand the task's body (a copyable closure) to start_background_task and answer its result:
//
//   return start_background_task(registry, std::move(task_id), app_event_emitter(app),
//                                [plan = std::move(plan)](StartedTask task) mutable {
//                                  run_engine(task.emit, task.registry, plan.step(), std::move(task.cancel));
//                                });
//
// The body runs on a thread of its own; its registration ends when the body returns, or earlier
// when the engine ends it. A body that cannot be cancelled leaves `task.cancel` unread: a stop
// request then only frees the id.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "error/app_error.hpp"
#include "executor/cancel_channel.hpp"
#include "executor/events.hpp"
#include "executor/manager.hpp"
#include "support/json_codec.hpp"

namespace tessellar::executor {

// The immediate answer of every command that starts one background task.
struct StartCliTaskResponse {
  std::string task_id;
};

// What a task's body receives on its thread.
struct StartedTask {
  std::string task_id;
  // The receiving half of the channel registered under the task id.
  CancelReceiver cancel;
  EventEmitter emit;
  TaskRegistry registry;
};

using TaskBody = std::function<void(StartedTask task)>;

// Runs `run` on a thread of its own; throws std::system_error when no thread can be started.
using ThreadSpawner = std::function<void(std::function<void()> run)>;
void spawn_detached_thread(std::function<void()> run);

// Waits until every body started by start_background_task has returned, at most `limit`;
// answers whether they all did.
bool wait_for_background_tasks(std::chrono::milliseconds limit);

// Creates the task's cancel channel, registers it under `task_id` (refused with
// TaskAlreadyRunning while that id is registered), starts `body` and answers at once. When no
// thread can be started the registration is released and the system's error answered.
error::Result<StartCliTaskResponse> start_background_task(const TaskRegistry& registry, std::string task_id,
                                                          EventEmitter emit, TaskBody body,
                                                          const ThreadSpawner& spawn = spawn_detached_thread);

}  // namespace tessellar::executor

TESSELLAR_JSON_CODEC(tessellar::executor::StartCliTaskResponse);
