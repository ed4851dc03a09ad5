/*
 * Sorts by the error's kind alone; cancellation and timeout replace the error's own text, which
 * reaches the message only in the failed case.
 */
#include "services/dashboard/conda/environments/env_task_events.hpp"

namespace tessellar::conda {

StoppedRun stopped_run(const error::AppError& error, std::string_view timeout_message) {
  switch (error.kind) {
    case error::ErrorKind::TaskCancelled: return {executor::task_status::cancelled, "用户取消"};
    case error::ErrorKind::TaskTimeout: return {executor::task_status::timeout, std::string(timeout_message)};
    default: return {executor::task_status::failed, error::display_text(error)};
  }
}

}  // namespace tessellar::conda
