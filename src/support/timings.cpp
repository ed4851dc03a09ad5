#include "support/timings.hpp"

namespace tessellar::support {
namespace {

Timings& current() {
  static Timings& values = *new Timings;
  return values;
}

}  // namespace

const Timings& timings() { return current(); }

void override_timings(const Timings& values) { current() = values; }

}  // namespace tessellar::support
