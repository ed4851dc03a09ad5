/*
 * Keeps a high-water mark of deletion progress in an atomic tick count and turns stage steps and
 * removed entries into events and log lines. Removed entries are turned into a fraction and passed
 * to progress(), which raises the mark and decides under the mutex whether an event goes out.
 * step_within() reads the same mark to place the next step.
 */
#include "services/dashboard/conda/environments/delete_reporter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "support/timings.hpp"

namespace tessellar::conda {
namespace {

constexpr double kTicksPerUnit = 10'000.0;

}  // namespace

DeleteReporter::DeleteReporter(executor::EventEmitter emit, std::string task_id)
    : emit_(std::move(emit)),
      task_id_(std::move(task_id)),
      // The first progress step is sent at once.
      last_emission_(std::chrono::steady_clock::now() - support::timings().delete_progress_interval) {}

bool DeleteReporter::interval_passed() const {
  std::lock_guard hold(last_emission_mutex_);
  return std::chrono::steady_clock::now() - last_emission_ >= support::timings().delete_progress_interval;
}

void DeleteReporter::progress(std::string_view message, double fraction) {
  const double clamped = std::clamp(fraction, 0.0, 1.0);
  // At least one tick, so even a first call with fraction 0 exceeds the initial 0 and counts as
  // growth.
  const auto ticks = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(clamped * kTicksPerUnit)));
  std::uint64_t stored = ticks_.load();
  // A failed exchange reloads `stored`, so the loop ends once this call raised the mark or another
  // thread went as high. After a successful exchange `stored` still holds the old value, which
  // `grew` relies on.
  while (stored < ticks && !ticks_.compare_exchange_weak(stored, ticks)) {
  }
  const bool grew = stored < ticks;
  {
    std::lock_guard hold(last_emission_mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!grew && now - last_emission_ < support::timings().delete_progress_interval) return;
    last_emission_ = now;
  }
  if (emit_) executor::emit_progress(emit_, task_id_, message, clamped);
  if (grew) log(fmt::format("{:.0f}% — {}", clamped * 100, message));
}

double DeleteReporter::step_within(double lo, double hi) const {
  const double so_far = static_cast<double>(ticks_.load()) / kTicksPerUnit;
  return std::max(std::min(std::max(so_far, lo) + 0.004, hi), lo);
}

void DeleteReporter::log(std::string_view text) const {
  logs::info("cli_task", "[{}][delete] {}", task_id_, text);
  if (emit_) executor::emit_stream_log(emit_, {task_id_, "stdout", std::string(text)});
}

void DeleteReporter::on_removed_entry(std::uint64_t& removed, double lo, double hi) {
  if (removed < std::numeric_limits<std::uint64_t>::max()) ++removed;
  if (removed % 6 != 0 && !interval_passed()) return;
  const double n = static_cast<double>(removed);
  // With lo 0.2, hi 0.6 and 40 entries this gives 0.2 + 0.5 × 0.4 × 0.92 = 0.384.
  const double fraction = lo + (1.0 - 1.0 / (n / 40.0 + 1.0)) * std::max(hi - lo, 0.01) * 0.92;
  progress(fmt::format("正在清理文件…（已处理 {} 项）", removed), fraction);
}

}  // namespace tessellar::conda
