#pragma once

// The desktop's notification service (org.freedesktop.Notifications on the session bus), which
// shows a notification when the notification centre cannot.

#include <string_view>

#include "error/app_error.hpp"
#include "shell/app_folders.hpp"

namespace tessellar::shell::platform {

// The desktop entry a notification names as its sender (its id: the file name without
// ".desktop"); the entry's icon has the same name.
inline constexpr std::string_view kDesktopEntryId = kAppIdentifier;

// Asks the service to show the notification, waiting at most the timing's limit for its answer.
// Fails with "系统通知启动失败: {}" without a session bus to reach a service on, and with
// "系统通知失败: {}" (the trimmed description) when no service showed it.
error::Result<void> show_desktop_notification(std::string_view title, std::string_view body);

}  // namespace tessellar::shell::platform
