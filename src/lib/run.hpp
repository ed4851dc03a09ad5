#pragma once

#include <functional>
#include <memory>

#include "lib/setup_step.hpp"
#include "shell/shell.hpp"

namespace tessellar::lib {

// Builds the desktop shell: the run time, the menu and the services.
using ShellBuilder = std::function<shell::ShellResult<std::unique_ptr<shell::Shell>>()>;

// The start-up sequence over a shell that `build_shell` makes: the crash hook, the logger, the
// shell, the command table, then its event loop with the set-up step, the bridge and the instance
// events. Answers the loop's exit status; 101 when start-up fails.
int run_with_shell(const ShellBuilder& build_shell, const StartupServices& services);

}  // namespace tessellar::lib
