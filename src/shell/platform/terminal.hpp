#pragma once

// The terminal seam: opening a terminal window that runs a generated start script. The
// desktop's terminal emulator runs the script itself and the script reports that it began; on
// macOS `osascript` runs an AppleScript that tells Terminal to run it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.hpp"

namespace tessellar::shell::platform {

struct TerminalFailure {
  enum class Kind {
    NoEmulator,   // no terminal emulator was found; `detail` names those looked for
    NotStarted,   // the launcher could not be started; `detail` says why
    Failed,       // the launcher ended with another status than 0; `detail` is its standard error
    ExitedEarly,  // the emulator ended with status 0 and the script never began; `detail` names
                  // the emulator, then its standard error
    NeverBegan,   // the script did not report within the limit; `detail` is empty
  };
  Kind kind;
  std::string detail;
};

// Opens a window running `script`. A desktop terminal emulator gets the script with one more
// argument, the path of a one-shot FIFO that the script writes a line to as it starts; the call
// answers when that line arrives, or when the limit of `terminal_script_start` passes while the
// emulator runs. An emulator that fails, or that ends with status 0 and whose script does not
// report within `terminal_handoff_grace`, is followed by the next one; when none starts the
// script, the first one's failure is the answer. The window's emulator is left running.
// `$TERMINAL` comes first, with the arguments it holds; one that cannot be split as a shell
// would is refused (NotStarted).
support::Expected<void, TerminalFailure> open_terminal_window(const std::filesystem::path& script);

// The terminal emulators looked for on PATH after `$TERMINAL`, in the order they are tried.
std::vector<std::string_view> known_terminal_emulators();

#ifdef __APPLE__
// Runs `osascript -e <applescript>` and waits for it: NotStarted when it cannot start, Failed
// when it ends with another status than 0.
support::Expected<void, TerminalFailure> run_osascript(std::string_view applescript);
#endif

}  // namespace tessellar::shell::platform
