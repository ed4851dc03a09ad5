#pragma once

#include <functional>

#include "shell/config/app_context.hpp"

namespace tessellar::shell::gtk {

// Where the updater takes its endpoints and public key from: the compiled configuration in the
// program; the environment too in the test variant of the executable.
using UpdaterConfigSource = std::function<UpdaterConfig(const AppContext& context)>;

// The program's start-up over the GTK shell, with the updater built from `updater_config`.
int run_desktop(int argc, char** argv, const UpdaterConfigSource& updater_config);

// The program: the same start-up with the updater of the compiled configuration.
int run(int argc, char** argv);

}  // namespace tessellar::shell::gtk
