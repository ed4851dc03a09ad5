#pragma once

#include <string>

#include "error/app_error.hpp"
#include "shell/notification_center.hpp"

namespace tessellar::commands {

// Shows a system notification through the notification centre, falling back with a warning to
// the desktop's notification service (AppleScript on macOS) when the centre cannot be used. An empty title shows
// nothing. Only a failure of the fallback is an error. The authorisation is asked once per process.
error::Result<void> post_system_notification(const shell::NotificationCenter& center, const std::string& title,
                                             const std::string& body);

}  // namespace tessellar::commands
