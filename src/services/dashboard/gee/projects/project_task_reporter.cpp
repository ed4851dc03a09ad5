/*
 * Sends a task's progress and log lines to the windows while limiting repeats. Each progress call
 * first tries to raise an atomic high-water mark, then decides under a mutex whether it may go
 * out, and emits after the mutex is released. A report that raises the mark also goes through
 * log().
 */
#include "services/dashboard/gee/projects/project_task_reporter.hpp"

#include <algorithm>
#include <cmath>

#include "logs/logger.hpp"
#include "support/timings.hpp"

namespace tessellar::gee {

ProjectTaskReporter::ProjectTaskReporter(executor::EventEmitter emit, std::string task_id, std::string_view kind,
                                         std::string_view log_target)
    : emit_(std::move(emit)),
      task_id_(std::move(task_id)),
      kind_(kind),
      log_target_(log_target),
      // In the past, so that the first report always goes out.
      last_emission_(support::monotonic_now() - support::timings().task_progress_repeat_spacing) {}

void ProjectTaskReporter::log(std::string_view text) const {
  logs::info(log_target_, "[{}][{}] {}", task_id_, kind_, text);
  executor::emit_stream_log(emit_, {task_id_, "stdout", std::string(text)});
}

void ProjectTaskReporter::progress(std::string_view key, double fraction) {
  const double clamped = std::clamp(fraction, 0.0, 1.0);
  // 0.25 becomes 2500 points. The minimum of 1 lets a first report at fraction 0 rise above the
  // initial 0, so it counts as an advance and is logged.
  const auto points = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::llround(clamped * 10000)), 1);
  std::uint64_t before = highest_.load();
  // A failed exchange reloads `before`, so the loop ends either when this call stored its points
  // or when another thread has already reached them. The mark never goes down.
  while (before < points && !highest_.compare_exchange_weak(before, points)) {
  }
  const bool advanced = before < points;
  {
    const std::lock_guard lock(last_emission_mutex_);
    const auto now = support::monotonic_now();
    // Only repeats are held back. The time check and the update of `last_emission_` share one
    // lock, so two threads repeating at once cannot both pass.
    if (!advanced && now - last_emission_ < support::timings().task_progress_repeat_spacing) return;
    last_emission_ = now;
  }
  executor::emit_progress(emit_, task_id_, key, clamped);
  if (advanced) log(fmt::format("{:.0f}% — {}", clamped * 100, key));
}

double ProjectTaskReporter::highest_fraction() const { return static_cast<double>(highest_.load()) / 10000; }

}  // namespace tessellar::gee
