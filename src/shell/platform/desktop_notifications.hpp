#pragma once

// The desktop's notification service (org.freedesktop.Notifications on the session bus), which
// shows a notification when the notification centre cannot.

#include <string_view>

#include "error/app_error.hpp"

namespace tessellar::shell::platform {

// Asks the service to show the notification, waiting at most the timing's limit for its answer.
// Fails with "没有通知服务应答: {}" when no service answers.
error::Result<void> show_desktop_notification(std::string_view title, std::string_view body);

}  // namespace tessellar::shell::platform
