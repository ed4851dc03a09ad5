#include "support_lib/terminal_stand_in.hpp"

#include <cstdlib>
#include <filesystem>

#include "shell/platform/terminal.hpp"

namespace tessellar::testing {

RecordingProgram terminal_stand_in(const std::string& name, TerminalBehaviour behaviour) {
  switch (behaviour) {
    case TerminalBehaviour::RunsTheCommand:
      // The loop drops leading flags, so `--class x -e sh` leaves `sh`. The command then runs in
      // the background with its streams on /dev/null, and the script ends without waiting for it.
      return RecordingProgram(name, 0, "",
                              "while [ \"$#\" -gt 0 ]; do case \"$1\" in -e|-x|--|start|-1) shift ;; "
                              "--class) shift 2 ;; *) break ;; esac; done\n\"$@\" </dev/null >/dev/null 2>&1 &");
    case TerminalBehaviour::HandsOffAndExits: return RecordingProgram(name, 0, "no window service\n");
    case TerminalBehaviour::StaysWithoutIt: return RecordingProgram(name, 0, "", "/bin/sleep 3");
    case TerminalBehaviour::Fails: return RecordingProgram(name, 1, "cannot open display\n");
  }
  return RecordingProgram(name);
}

RecordingProgram sole_terminal_stand_in(TerminalBehaviour behaviour) {
  const auto names = shell::platform::known_terminal_emulators();
  auto stand_in = terminal_stand_in(std::string(names.front()), behaviour);
  for (std::size_t i = 1; i < names.size(); ++i) {
    std::filesystem::create_symlink(names.front(), stand_in.folder() / names[i]);
  }
  ::unsetenv("TERMINAL");
  return stand_in;
}

}  // namespace tessellar::testing
