#pragma once

#include <string_view>

#include "executor/events.hpp"
#include "services/welcome/init.hpp"

namespace tessellar::welcome {

inline constexpr std::string_view kWelcomeEnvProgressEvent = "welcome-env-progress";

// A bootstrap callback that sends each report to every window as "welcome-env-progress"
// (`WelcomeEnvProgressEvent`). A refused emission is logged as a warning; the bootstrap goes on.
WelcomeProgressCallback progress_event_callback(executor::EventEmitter emit);

}  // namespace tessellar::welcome
