#pragma once

// The opaque identifier of this machine that bundles record as their source: stable across
// runs, and derived so that the system's own machine identifier never leaves the machine.

#include <optional>
#include <string>

namespace tessellar::changing {

// 32 lower-case hex digits, or none when the system has no machine identifier.
std::optional<std::string> machine_identifier();

}  // namespace tessellar::changing
