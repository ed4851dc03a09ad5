#pragma once

#include <cstdint>
#include <span>

#include "shell/shell.hpp"

namespace tessellar::lifecycle {

// True when some monitor accepts the saved outer position (physical pixels): the point lies no
// more than 40 pixels before its left and top edges and at least 80 pixels before its right and
// bottom edges. Bounds saturate instead of wrapping; monitors are tried in the shell's order.
bool is_position_restorable(shell::PhysicalPosition position, std::span<const shell::Monitor> monitors);

}  // namespace tessellar::lifecycle
