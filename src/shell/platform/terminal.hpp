#pragma once

// The terminal seam: opening a terminal window that runs a generated start script. On macOS
// `osascript` runs an AppleScript that tells Terminal to run the script; on other systems the
// desktop's terminal emulator runs the same script itself.

#include <filesystem>
#include <optional>
#include <string_view>

#include "error/app_error.hpp"
#include "support/captured_run.hpp"

namespace tessellar::shell::platform {

enum class TerminalLauncher {
  Osascript,        // `osascript -e <AppleScript>`, waited for
  DesktopTerminal,  // the first terminal emulator found on PATH, with the script as its command
};

// Opens the window and answers the launcher's exit status and standard error, or the reason it
// could not start. A desktop terminal emulator that is still running after the settle time
// (one that stays in the foreground with its window) counts as a success and is left running.
error::Result<support::CapturedRun> open_terminal_window(std::string_view applescript,
                                                         const std::filesystem::path& script);

// Tests: launch with `launcher` instead of the platform's own (none restores it). Set before the
// work that opens a window starts.
void override_terminal_launcher(std::optional<TerminalLauncher> launcher);

}  // namespace tessellar::shell::platform
