/*
 * Keeps one process-wide set of limits, created on first use and never destroyed, which an
 * override overwrites in place.
 */
#include "support/timings.hpp"

namespace tessellar::support {
namespace {

Timings& current_timings() {
  static Timings& values = *new Timings;
  return values;
}

}  // namespace

const Timings& timings() { return current_timings(); }

void override_timings(const Timings& values) { current_timings() = values; }

}  // namespace tessellar::support
