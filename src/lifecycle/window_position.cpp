#include "lifecycle/window_position.hpp"

#include <algorithm>
#include <limits>

namespace tessellar::lifecycle {
namespace {

constexpr std::int32_t kLeadingMargin = 40;
constexpr std::int32_t kTrailingMargin = 80;

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Whether `point` lies in [origin - 40, origin + extent - 80), the extent taken as a signed
// 32-bit value as the shell's unsigned size converts to one.
bool within(std::int32_t point, std::int32_t origin, std::uint32_t extent) {
  const std::int32_t lower = saturate(std::int64_t{origin} - kLeadingMargin);
  const std::int32_t end = saturate(std::int64_t{origin} + static_cast<std::int32_t>(extent));
  const std::int32_t upper = saturate(std::int64_t{end} - kTrailingMargin);
  return point >= lower && point < upper;
}

}  // namespace

bool is_position_restorable(shell::PhysicalPosition position, std::span<const shell::Monitor> monitors) {
  return std::any_of(monitors.begin(), monitors.end(), [&](const shell::Monitor& monitor) {
    return within(position.x, monitor.position.x, monitor.size.width) &&
           within(position.y, monitor.position.y, monitor.size.height);
  });
}

}  // namespace tessellar::lifecycle
