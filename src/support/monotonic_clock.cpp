/*
 * Answers time queries from the steady clock unless a replacement function is installed; one mutex
 * covers both.
 */
#include "support/monotonic_clock.hpp"

#include <mutex>

namespace tessellar::support {
namespace {

struct ClockOverride {
  std::mutex mutex;
  std::function<MonotonicTime()> clock;
};

ClockOverride& current() {
  // Never deleted, so calls during static destruction still find it.
  static ClockOverride& value = *new ClockOverride;
  return value;
}

}  // namespace

MonotonicTime monotonic_now() {
  auto& holder = current();
  const std::lock_guard lock(holder.mutex);
  // The replacement runs under the lock and must not call back here.
  return holder.clock ? holder.clock() : std::chrono::steady_clock::now();
}

void override_monotonic_clock(std::function<MonotonicTime()> clock) {
  auto& holder = current();
  const std::lock_guard lock(holder.mutex);
  holder.clock = std::move(clock);
}

}  // namespace tessellar::support
