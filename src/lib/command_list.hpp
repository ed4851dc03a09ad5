#pragma once

#include <memory>

#include "lib/dispatcher.hpp"
#include "shell/shell.hpp"

namespace tessellar::lib {

// The command table of the bridge, in registration order, built once at start-up. Commands
// that reach a shell service without receiving the application (the log folder's opener) use
// `shell`'s, which must outlive the table.
std::shared_ptr<const CommandTable> build_command_list(const shell::Shell& shell);

}  // namespace tessellar::lib
