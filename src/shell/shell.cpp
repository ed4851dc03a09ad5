/*
 * Converts positions between logical points and physical pixels, and words the message of a failed
 * set-up.
 */
#include "shell/shell.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tessellar::shell {
namespace {

std::int32_t round_to_pixel(double value) {
  const double rounded = std::round(value);
  // The limits are checked before the cast, since converting a double beyond the integer's range
  // is undefined.
  if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

// At scale 1.5 a logical 100.5 gives 150.75, so pixel 151; to_logical turns that into about
// 100.67, not the value given.
PhysicalPosition to_physical(LogicalPosition position, double scale_factor) {
  return {round_to_pixel(position.x * scale_factor), round_to_pixel(position.y * scale_factor)};
}

std::string setup_failure_text(std::string_view error) { return fmt::format("Failed to setup app: {}", error); }

LogicalPosition to_logical(PhysicalPosition position, double scale_factor) {
  return {position.x / scale_factor, position.y / scale_factor};
}

}  // namespace tessellar::shell
