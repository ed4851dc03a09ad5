#include "executor/task_start.hpp"

#include <system_error>
#include <thread>

#include "support/json_record.hpp"

template <>
struct tessellar::support::JsonRecord<tessellar::executor::StartCliTaskResponse> {
  static constexpr std::string_view name = "StartCliTaskResponse";
  static constexpr auto fields = std::tuple{field("task_id", &tessellar::executor::StartCliTaskResponse::task_id)};
};

namespace tessellar::support {

template struct OutOfLineCodec<executor::StartCliTaskResponse>;

}  // namespace tessellar::support

namespace tessellar::executor {

void spawn_detached_thread(std::function<void()> run) { std::thread(std::move(run)).detach(); }

error::Result<StartCliTaskResponse> start_background_task(const TaskRegistry& registry, std::string task_id,
                                                          EventEmitter emit, TaskBody body,
                                                          const ThreadSpawner& spawn) {
  auto channel = make_cancel_channel();
  if (!channel) return error::fail(std::move(channel.error()));
  const std::uint64_t generation = channel->receiver.generation();
  if (auto registered = registry.register_task(task_id, std::move(channel->sender)); !registered) {
    return error::fail(std::move(registered.error()));
  }
  StartedTask task{task_id, std::move(channel->receiver), std::move(emit), registry};
  try {
    spawn([body = std::move(body), task = std::move(task), generation]() mutable {
      TaskGuard registration(task.registry, task.task_id, generation);
      body(std::move(task));
    });
  } catch (const std::system_error& e) {
    registry.unregister(task_id, generation);
    return error::fail(error::AppError::from_io(e.code()));
  }
  return StartCliTaskResponse{std::move(task_id)};
}

}  // namespace tessellar::executor
