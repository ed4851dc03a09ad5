#pragma once

#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace tessellar::commands {

// Makes a text safe inside an AppleScript string literal between double quotes.
std::string escape_applescript(std::string_view text);

// The `display notification` script for a trimmed title and body.
std::string applescript_notification_script(std::string_view title, std::string_view body);

// Shows the notification by running the script through `osascript` and waiting for it.
error::Result<void> show_applescript_notification(std::string_view title, std::string_view body);

}  // namespace tessellar::commands
