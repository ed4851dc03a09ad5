#pragma once

// The finishing event of a project creation or deletion task: {taskId, status, result, message}.

#include <optional>
#include <string>
#include <string_view>

#include "executor/events.hpp"
#include "support/json_record.hpp"

namespace tessellar::gee {

template <class Result>
struct ProjectTaskFinishedPayload {
  std::string task_id;
  // "finished" with a result, or "failed" with a message.
  std::string status;
  std::optional<Result> result;
  std::optional<std::string> message;
};

// Emits the event to every window; a failed emission is ignored.
template <class Result>
void emit_project_task_finished(const executor::EventEmitter& emit, std::string_view event, const std::string& task_id,
                                std::string_view status, std::optional<Result> result,
                                std::optional<std::string> message) {
  executor::emit_quietly(emit, event,
                         support::to_json(ProjectTaskFinishedPayload<Result>{task_id, std::string(status),
                                                                             std::move(result), std::move(message)}));
}

}  // namespace tessellar::gee

template <class Result>
struct tessellar::support::JsonRecord<tessellar::gee::ProjectTaskFinishedPayload<Result>> {
  using R = tessellar::gee::ProjectTaskFinishedPayload<Result>;
  static constexpr std::string_view name = "ProjectTaskFinishedPayload";
  static constexpr auto fields = std::tuple{
      field("taskId", &R::task_id),
      field("status", &R::status),
      field("result", &R::result),
      field("message", &R::message),
  };
};
