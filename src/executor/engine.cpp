/*
 * Runs the steps of a task one after another and reports its course as events, from "started"
 * through progress to a terminal event. All entry points lead to run_engine_sequence; the other
 * two just wrap a single step. The first failure ends the loop, and the paths of the step that
 * failed are cleaned up before the terminal event goes out. Unregistering the task comes last,
 * after the outcome has been reported.
 */
#include "executor/engine.hpp"

#include <system_error>

#include <fmt/format.h>

#include "executor/step_runner.hpp"
#include "logs/logger.hpp"
#include "support/text.hpp"

namespace tessellar::executor {
namespace {

namespace fs = std::filesystem;

// Only a CliExecution error carries a real exit code; in the other kinds the field usually holds
// its default 0, which would read as success.
std::optional<std::int32_t> exit_code_carried(const error::AppError& e) {
  if (e.kind == error::ErrorKind::CliExecution) return e.exit_code;
  return std::nullopt;
}

// Emits the terminal event of a failed task and removes the running step's temporary paths.
void report_failure(const EventEmitter& emit, const std::string& task_id, const error::AppError& failure,
                    const std::vector<fs::path>& cleanup) {
  switch (failure.kind) {
    case error::ErrorKind::TaskCancelled:
      // Cleanup comes before the event in each branch, so a listener that reacts at once, for
      // example with a retry, does not race with the removal.
      cleanup_paths_best_effort(cleanup, "cancelled");
      emit_lifecycle(emit, task_id, task_status::cancelled, std::nullopt, "用户取消");
      break;
    case error::ErrorKind::TaskTimeout:
      cleanup_paths_best_effort(cleanup, "timeout");
      emit_lifecycle(emit, task_id, task_status::timeout, std::nullopt, "执行超时");
      break;
    default: {
      cleanup_paths_best_effort(cleanup, "failed");
      const std::string text = error::display_text(failure);
      emit_lifecycle(emit, task_id, task_status::failed, exit_code_carried(failure), text);
      logs::error("executor", "任务 [{}] 失败: {}", task_id, text);
    }
  }
}

}  // namespace

void cleanup_paths_best_effort(const std::vector<fs::path>& paths, std::string_view reason) {
  for (const auto& path : paths) {
    std::error_code ec;
    // status() follows links, while symlink_status() below looks at the entry itself; both are
    // needed to tell a link from the directory it points to.
    if (const auto target = fs::status(path, ec); ec || !fs::exists(target)) continue;  // missing, or a dangling link
    const auto own = fs::symlink_status(path, ec);
    // A regular file stays in place and is logged as not_a_directory. A link passes, and
    // remove_all deletes just the link, not its target.
    if (!ec && !fs::is_symlink(own) && !fs::is_directory(own)) {
      ec = std::make_error_code(std::errc::not_a_directory);
    } else if (!ec) {
      fs::remove_all(path, ec);
    }
    if (ec) {
      logs::error("executor", "清理残留路径失败 ({}) {}: {}", reason, support::path_text(path), ec.message());
    } else {
      logs::warn("executor", "已清理残留路径 ({}): {}", reason, support::path_text(path));
    }
  }
}

error::Result<std::int32_t> run_engine_sequence(const EventEmitter& emit, const TaskRegistry& registry,
                                                std::vector<EngineRequest> steps, CancelReceiver cancel) {
  if (steps.empty()) return error::fail(error::AppError::other("引擎序列步骤为空"));

  // With two or more steps the successful end is left to the caller, just as when any step asks
  // for it. Failure, cancellation and timeout are still emitted here.
  bool suppress_finish = steps.size() >= 2;
  for (const auto& step : steps) suppress_finish = suppress_finish || step.caller_emits_finish;
  const std::string task_id = steps.front().task_id;
  // The generation goes along with the id, so this run can be told apart from a later one under
  // the same id.
  TaskGuard guard(registry, task_id, cancel.generation());

  emit_lifecycle(
      emit, task_id, task_status::started, std::nullopt,
      fmt::format("{} {}", support::path_text(steps.front().program), support::debug_list(steps.front().args)));
  emit_progress(emit, task_id, "任务已启动", 0.02);

  std::int32_t last_exit_code = 0;
  std::vector<fs::path> cleanup;
  std::optional<error::AppError> failure;
  const std::size_t count = steps.size();
  for (std::size_t i = 0; i < count && !failure; ++i) {
    const EngineRequest& step = steps[i];
    // Tested before each step, so a cancel that came between two steps keeps the next child from
    // starting.
    if (cancel.cancelled()) {
      failure = error::AppError::task_cancelled(step.task_id);
      break;
    }
    // Each later phase adds 0.02: with three steps, the second is announced as 2/3 at 0.50 and the
    // third as 3/3 at 0.52.
    if (i >= 1) {
      emit_progress(emit, task_id, fmt::format("进入阶段 {}/{}…", i + 1, count), 0.48 + 0.02 * static_cast<double>(i));
    }
    // Noted before the run, so they are at hand if the step fails. Success clears the list, so a
    // failure or cancel in a later step leaves the results of finished steps alone.
    cleanup = step.cleanup_paths;
    auto result = execute_step(emit, step, cancel);
    if (result) {
      last_exit_code = *result;
      cleanup.clear();
    } else {
      failure = std::move(result.error());
    }
  }

  if (failure) {
    report_failure(emit, task_id, *failure, cleanup);
  } else {
    // The exit code reaches the page only through this event; when it is suppressed, the caller
    // has the return value to report from.
    if (!suppress_finish) {
      emit_progress(emit, task_id, "任务完成", 1.0);
      emit_lifecycle(emit, task_id, task_status::finished, last_exit_code, std::nullopt);
    }
    logs::info("executor", "任务 [{}] 完成，退出码 {}", task_id, last_exit_code);
  }

  guard.disarm();
  registry.unregister(task_id, cancel.generation());
  // The error is moved out only now, after the report and the cleanup have read it.
  if (failure) return error::fail(std::move(*failure));
  return last_exit_code;
}

error::Result<std::int32_t> run_engine_result(const EventEmitter& emit, const TaskRegistry& registry,
                                              EngineRequest step, CancelReceiver cancel) {
  std::vector<EngineRequest> steps;
  steps.push_back(std::move(step));
  return run_engine_sequence(emit, registry, std::move(steps), std::move(cancel));
}

void run_engine(const EventEmitter& emit, const TaskRegistry& registry, EngineRequest step, CancelReceiver cancel) {
  support::drop_result(run_engine_result(emit, registry, std::move(step), std::move(cancel)),
                       "the task's events carry its outcome");
}

}  // namespace tessellar::executor
