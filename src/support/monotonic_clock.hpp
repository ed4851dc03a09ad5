#pragma once

#include <chrono>
#include <functional>

namespace tessellar::support {

using MonotonicTime = std::chrono::steady_clock::time_point;

// The monotonic instant by which the caches of the core age their entries.
MonotonicTime monotonic_now();

// Tests only: a clock of their own to move by hand; an empty function restores the real one.
void override_monotonic_clock(std::function<MonotonicTime()> clock);

}  // namespace tessellar::support
