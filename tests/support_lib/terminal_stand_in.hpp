#pragma once

#include <string>

#include "support_lib/recording_program.hpp"

namespace tessellar::testing {

enum class TerminalBehaviour {
  RunsTheCommand,    // starts the command in the background, as a window would, and ends
  HandsOffAndExits,  // ends with status 0 and "no window service" on its standard error, and
                     // never runs it, like a client whose server is missing
  StaysWithoutIt,    // runs on for a while and never runs it
  Fails,             // ends with status 1 and "cannot open display" on its standard error
};

// A terminal emulator `name` first on PATH that records its arguments; the flags before the
// command (-e, -x, --, start, -1, --class and its value) are skipped when it runs the command.
RecordingProgram terminal_stand_in(const std::string& name, TerminalBehaviour behaviour);

// The only terminal emulator an activation finds: a stand-in under every name the launcher looks
// for on PATH, which it tries once, as one program. The machine's own emulators stay on PATH,
// behind it; `$TERMINAL` is unset.
RecordingProgram sole_terminal_stand_in(TerminalBehaviour behaviour);

}  // namespace tessellar::testing
