#pragma once

#include <string>

#include "shell/notification_center.hpp"
#include "shell/opener.hpp"
#include "shell/shell.hpp"

namespace tessellar::shell::gtk {

// Opens paths with the default application and reveals items through the file manager's
// D-Bus interface.
Opener make_desktop_opener();

// Opens a web, mail or telephone address with the default handler. The caller checks the scope.
// When no application takes the scheme, the refusal reads "no application opens <scheme> addresses".
ShellResult<void> open_url_with_default_handler(const std::string& url);

// The notification centre on libnotify (needs a session bus and a notification server).
NotificationCenter make_libnotify_center(const std::string& app_name);

// Whether a notification server answers on the session bus.
bool notification_server_available();

}  // namespace tessellar::shell::gtk
