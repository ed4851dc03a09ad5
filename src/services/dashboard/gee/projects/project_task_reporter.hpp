#pragma once

// The progress and log reporter of one project creation or deletion task: progress as
// "cli-task-progress" (a fraction and a stage key), log lines as "cli-stream-log" and the log.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "executor/events.hpp"
#include "support/monotonic_clock.hpp"

namespace tessellar::gee {

class ProjectTaskReporter {
 public:
  // `kind` names the task in its log lines ("[{task id}][{kind}] {text}").
  ProjectTaskReporter(executor::EventEmitter emit, std::string task_id, std::string_view kind,
                      std::string_view log_target);
  ProjectTaskReporter(const ProjectTaskReporter&) = delete;
  ProjectTaskReporter& operator=(const ProjectTaskReporter&) = delete;

  // Logs the line and streams it on "stdout".
  void log(std::string_view text) const;

  // Reports the stage at the fraction (clamped to 0..1). A report that does not raise the
  // highest progress so far is dropped when the last one went out less than the repeat spacing
  // ago; one that raises it is also logged as "{percent}% — {key}".
  void progress(std::string_view key, double fraction);

  // The highest progress reported so far, as a fraction.
  double highest_fraction() const;

  const std::string& task_id() const { return task_id_; }

 private:
  executor::EventEmitter emit_;
  std::string task_id_;
  std::string kind_;
  std::string log_target_;
  // In ten-thousandths.
  std::atomic<std::uint64_t> highest_{0};
  std::mutex last_emission_mutex_;
  support::MonotonicTime last_emission_;
};

using CreateReporter = ProjectTaskReporter;
using DeleteReporter = ProjectTaskReporter;

}  // namespace tessellar::gee
