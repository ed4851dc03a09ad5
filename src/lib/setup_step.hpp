#pragma once

#include <functional>
#include <string_view>

#include "error/app_error.hpp"
#include "shell/app_handle.hpp"
#include "support/build_platform.hpp"

namespace tessellar::lib {

// Build identity written into the start line.
using support::kArchitecture;
using support::kOperatingSystem;

// The schema version this program works with.
inline constexpr std::int32_t kExpectedSchemaVersion = 4;

// What start-up takes from subsystems built later. An empty member is a step whose service does
// not exist in this build yet; the step is then left out.
struct StartupServices {
  // Installs the self-updater on the running application (first set-up step).
  std::function<error::Result<void>(shell::AppHandle& app)> install_updater;
};

// Loads the settings, opens the database, registers the shared states, clears stale deletion
// leftovers, queues the command line's template files and arranges the main window. Runs once on
// the UI thread when the event loop is ready; its error ends start-up.
error::Result<void> run_setup_step(shell::AppHandle& app, const StartupServices& services);

}  // namespace tessellar::lib
