#pragma once

#include <memory>

#include "lib/dispatcher.hpp"

namespace tessellar::lib {

// The command table of the bridge, in registration order, built once at start-up.
std::shared_ptr<const CommandTable> build_command_list();

}  // namespace tessellar::lib
