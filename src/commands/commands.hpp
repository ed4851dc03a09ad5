#pragma once

#include <string>

#include "error/app_error.hpp"
#include "shell/app_handle.hpp"
#include "shell/opener.hpp"

namespace tessellar::commands {

// The log folder as text (invalid UTF-8 replaced); the folder is not created.
std::string get_log_dir();

// The version compiled into the program.
std::string get_app_version();

// Creates the log folder when missing, has the opener open it and answers its path.
error::Result<std::string> open_log_dir(const shell::Opener& opener);

// Packs the log folder into an archive in the Downloads folder, reveals it and answers its path.
error::Result<std::string> export_logs(const shell::Opener& opener);

// Shows a system notification through the shell's notification centre (see
// post_system_notification).
error::Result<void> show_system_notification(const shell::AppHandle& app, const std::string& title,
                                             const std::string& body);

}  // namespace tessellar::commands
