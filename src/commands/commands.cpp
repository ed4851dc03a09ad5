/*
 * Passes each command on to the code that does the work, supplying what the caller does not hold,
 * such as the notification centre and the authorization state.
 */
#include "commands/commands.hpp"

#include "commands/log_export.hpp"
#include "commands/system_notification.hpp"
#include "logs/log_files.hpp"
#include "support/app_version.hpp"
#include "support/text.hpp"

namespace tessellar::commands {

std::string get_log_dir() { return support::path_text(logs::app_log_dir()); }

std::string get_app_version() { return support::kAppVersion; }

error::Result<std::string> open_log_dir(const shell::Opener& opener) { return open_log_directory(opener); }

error::Result<std::string> export_logs(const shell::Opener& opener) { return export_logs_zip(opener); }

error::Result<void> show_system_notification(const shell::AppHandle& app, const std::string& title,
                                             const std::string& body) {
  // Every call shares the process-wide authorization, so repeated notifications do not repeat the
  // permission request.
  return post_system_notification(app.shell().notification_center(), process_notification_authorization(), title, body);
}

}  // namespace tessellar::commands
