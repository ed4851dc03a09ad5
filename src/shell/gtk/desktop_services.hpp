#pragma once

#include <string>
#include <string_view>

#include "shell/notification_center.hpp"
#include "shell/opener.hpp"
#include "shell/shell.hpp"

namespace tessellar::shell::gtk {

// Opens paths with the default application and reveals items through the file manager's
// D-Bus interface.
Opener make_desktop_opener();

// How a refusal of `open_url_with_default_handler` begins when no application on the desktop
// takes addresses of that scheme; the scheme and " addresses" follow.
inline constexpr std::string_view kNoApplicationRefusal = "no application opens ";

// Opens a web, mail or telephone address with the default handler. The caller checks the scope.
ShellResult<void> open_url_with_default_handler(const std::string& url);

// The notification centre on libnotify (needs a session bus and a notification server).
NotificationCenter make_libnotify_center(const std::string& app_name);

// Whether a notification server answers on the session bus.
bool notification_server_available();

}  // namespace tessellar::shell::gtk
