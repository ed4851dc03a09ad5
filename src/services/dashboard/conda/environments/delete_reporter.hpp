#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "executor/events.hpp"

namespace tessellar::conda {

// The progress of one deletion: stage steps and counts of removed entries become throttled
// "cli-task-progress" events, and log lines that also reach the page as "cli-stream-log".
// Without an emitter it only logs. Usable from several threads.
class DeleteReporter {
 public:
  DeleteReporter(executor::EventEmitter emit, std::string task_id);
  DeleteReporter(const DeleteReporter&) = delete;
  DeleteReporter& operator=(const DeleteReporter&) = delete;

  // Sends the fraction (clamped into 0..1) when it raises the highest progress so far, or when
  // the throttle interval has passed since the last event; logs it only when it grew.
  void progress(std::string_view message, double fraction);

  // A step within lo..hi: the highest progress so far, at least lo, plus 0.004, kept in lo..hi.
  double step_within(double lo, double hi) const;

  // Logs under "cli_task" as "[task][delete] text" and sends the text as standard output.
  void log(std::string_view text) const;

  // Counts one removed entry in `removed`; every 6th entry, or once the throttle interval has
  // passed, reports "正在清理文件…（已处理 {} 项）" at a fraction rising from lo towards
  // lo + 0.92 × (hi − lo), half of that span at 40 entries.
  void on_removed_entry(std::uint64_t& removed, double lo, double hi);

  // The highest progress so far, in ten-thousandths.
  std::uint64_t ticks() const { return ticks_.load(); }

 private:
  bool interval_passed() const;

  const executor::EventEmitter emit_;
  const std::string task_id_;
  std::atomic<std::uint64_t> ticks_{0};
  mutable std::mutex last_emission_mutex_;
  std::chrono::steady_clock::time_point last_emission_;
};

}  // namespace tessellar::conda
