#pragma once

#include <mutex>
#include <string>

#include "error/app_error.hpp"
#include "shell/notification_center.hpp"

namespace tessellar::commands {

// The user's answer to the notification centre's authorisation request, asked once and then
// remembered; concurrent first callers share the one request.
class NotificationAuthorization {
 public:
  bool granted(const shell::NotificationCenter& center);

 private:
  std::once_flag asked_;
  bool granted_ = false;
};

// The process's own: the authorisation is asked once per process.
NotificationAuthorization& process_notification_authorization();

// Shows a system notification through the notification centre, falling back with a warning to
// the desktop's notification service of the platform layer when the centre cannot be used. An
// empty title shows nothing. Only a failure of the fallback is an error.
error::Result<void> post_system_notification(const shell::NotificationCenter& center,
                                             NotificationAuthorization& authorization, const std::string& title,
                                             const std::string& body);

}  // namespace tessellar::commands
