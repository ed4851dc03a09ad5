#pragma once

// The events by which a task that runs micromamba on an environment tells the page how it goes.
// The engine leaves the end of a successful run to the task, which reports the lifecycle and
// then its own finishing event; an end the engine's lifecycle already told, or one before the
// run, is the finishing event alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/app_error.hpp"
#include "executor/events.hpp"
#include "executor/manager.hpp"

namespace tessellar::conda {

template <class Result>
class EnvTaskEvents {
 public:
  // Emits the task's own finishing event.
  using FinishedEmitter = void (*)(const executor::EventEmitter& emit, std::string_view task_id,
                                   std::string_view outcome, std::optional<Result> result,
                                   std::optional<std::string> message);

  EnvTaskEvents(const executor::EventEmitter& emit, std::string_view task_id, FinishedEmitter finished)
      : emit_(emit), task_id_(task_id), finished_(finished) {}

  void progress(std::string_view key, double fraction) const {
    executor::emit_progress(emit_, task_id_, key, fraction);
  }

  void finish(std::string_view outcome, std::optional<Result> result, std::optional<std::string> message) const {
    finished_(emit_, task_id_, outcome, std::move(result), std::move(message));
  }

  // Before micromamba runs the task frees its id itself, ahead of the finishing event, so an
  // immediate retry of the name is not refused.
  void fail_before_run(const executor::TaskRegistry& registry, std::uint64_t generation, std::string message) const {
    registry.unregister(task_id_, generation);
    finish(executor::task_status::failed, std::nullopt, std::move(message));
  }

  // A step after a successful run failed; `kept` is what the environment still gives.
  void fail_after_run(const std::string& message, std::optional<Result> kept = std::nullopt) const {
    executor::emit_lifecycle(emit_, task_id_, executor::task_status::failed, std::nullopt, message);
    finish(executor::task_status::failed, std::move(kept), message);
  }

  void succeed(Result result) const {
    executor::emit_lifecycle(emit_, task_id_, executor::task_status::finished, 0, std::nullopt);
    finish(executor::task_status::finished, std::move(result), std::nullopt);
  }

 private:
  const executor::EventEmitter& emit_;
  std::string_view task_id_;
  FinishedEmitter finished_;
};

// The outcome and message that end a task whose run the engine gave up on.
struct StoppedRun {
  std::string_view outcome;
  std::string message;
};

// Cancelled by the user, timed out (with the task's `timeout_message`), else failed with the
// engine's text.
StoppedRun stopped_run(const error::AppError& error, std::string_view timeout_message);

}  // namespace tessellar::conda
