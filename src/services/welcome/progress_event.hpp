#pragma once

#include <string_view>

#include "executor/events.hpp"
#include "services/welcome/init.hpp"

namespace tessellar::welcome {

inline constexpr std::string_view kWelcomeEnvProgressEvent = "welcome-env-progress";
inline constexpr std::string_view kWelcomeEnvDownloadEvent = "welcome-env-download";

// A bootstrap callback that sends each report to every window as "welcome-env-progress"
// (`WelcomeEnvProgressEvent`). A refused emission is logged as a warning; the bootstrap goes on.
WelcomeProgressCallback progress_event_callback(executor::EventEmitter emit);

// A download callback that sends each sample to every window as "welcome-env-download"
// (`receivedBytes`, `bytesPerSecond`, `stalledSeconds`); a refused emission is logged the same way.
DownloadCallback download_event_callback(executor::EventEmitter emit);

}  // namespace tessellar::welcome
