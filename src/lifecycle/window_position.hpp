#pragma once

#include <cstdint>
#include <span>

namespace tessellar::lifecycle {

// A monitor as the shell reports it, in physical pixels of the desktop coordinate space.
struct MonitorBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// True when some monitor accepts the saved outer position: the point lies no more than 40
// pixels before its left and top edges and at least 80 pixels before its right and bottom
// edges. Bounds saturate instead of wrapping.
bool is_position_restorable(std::int32_t x, std::int32_t y, std::span<const MonitorBounds> monitors);

}  // namespace tessellar::lifecycle
