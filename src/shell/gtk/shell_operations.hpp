#pragma once

#include <string_view>

#include "shell/bridge.hpp"

namespace tessellar::shell::gtk {

class GtkShell;
class GtkShellWindow;

// Events the shell itself sends when a window appears or goes for good ({label}).
inline constexpr std::string_view kWindowCreatedEvent = "window://created";
inline constexpr std::string_view kWindowDestroyedEvent = "window://destroyed";

// Runs one "plugin:SERVICE|OP" call of `caller`'s page, after the grants allowed it. Window
// operations act on the window named by the argument `label`, else on the caller.
void run_shell_operation(GtkShell& shell, GtkShellWindow& caller, std::string_view key, const InvokeBody& body,
                         Responder responder);

}  // namespace tessellar::shell::gtk
