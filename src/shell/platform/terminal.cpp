#include "shell/platform/terminal.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/paths.hpp"
#include "support/timings.hpp"

namespace tessellar::shell::platform {
namespace {

namespace fs = std::filesystem;

struct LauncherOverride {
  std::mutex mutex;
  std::optional<TerminalLauncher> launcher;
};

LauncherOverride& launcher_override() {
  static LauncherOverride& value = *new LauncherOverride;
  return value;
}

TerminalLauncher current_launcher() {
  std::lock_guard hold(launcher_override().mutex);
#ifdef __APPLE__
  return launcher_override().launcher.value_or(TerminalLauncher::Osascript);
#else
  return launcher_override().launcher.value_or(TerminalLauncher::DesktopTerminal);
#endif
}

// A terminal emulator and the arguments that come before the command it runs.
struct Emulator {
  std::string_view name;
  std::string_view command_flag;
};

// Debian's choice of the desktop's terminal first, then the usual emulators by their own names.
constexpr std::array kEmulators{
    Emulator{"x-terminal-emulator", "-e"}, Emulator{"gnome-terminal", "--"}, Emulator{"konsole", "-e"},
    Emulator{"xfce4-terminal", "-x"},      Emulator{"xterm", "-e"},
};

// The folders of PATH in order, empty entries left out.
std::vector<fs::path> search_folders() {
  std::vector<fs::path> folders;
  const char* search = std::getenv("PATH");
  std::string_view rest = search != nullptr ? search : "";
  while (!rest.empty()) {
    const std::size_t end = rest.find(':');
    if (const auto folder = rest.substr(0, end); !folder.empty()) folders.emplace_back(folder);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return folders;
}

// The first emulator of the first PATH folder that holds one.
std::optional<support::SpawnOptions> find_terminal_emulator(const fs::path& script) {
  for (const auto& folder : search_folders()) {
    for (const Emulator& emulator : kEmulators) {
      const fs::path program = folder / emulator.name;
      if (!support::is_existing_file(program) || access(program.c_str(), X_OK) != 0) continue;
      support::SpawnOptions command;
      command.program = program;
      command.args = {std::string(emulator.command_flag), script.string()};
      return command;
    }
  }
  return std::nullopt;
}

error::Result<support::CapturedRun> run_desktop_terminal(const fs::path& script) {
  auto command = find_terminal_emulator(script);
  if (!command) {
    return error::fail(error::AppError::other(
        "未找到终端模拟器（x-terminal-emulator、gnome-terminal、konsole、xfce4-terminal、xterm）"));
  }
  // Some emulators hand the window to a server and end at once, others stay until the window
  // closes: whatever has not failed by the settle time has opened its window.
  auto outcome = std::make_shared<std::promise<error::Result<support::CapturedRun>>>();
  auto answer = outcome->get_future();
  try {
    std::thread([command = std::move(*command), outcome] {
      outcome->set_value(support::run_captured(command));
    }).detach();
  } catch (const std::system_error& e) {
    return error::fail(error::AppError::from_io(e.code()));
  }
  if (answer.wait_for(support::timings().terminal_launch_settle) == std::future_status::ready) return answer.get();
  support::CapturedRun window_open;
  window_open.exit_status = 0;
  return window_open;
}

}  // namespace

error::Result<support::CapturedRun> open_terminal_window(std::string_view applescript, const fs::path& script) {
  if (current_launcher() == TerminalLauncher::Osascript) {
    return support::run_captured("osascript", {"-e", std::string(applescript)});
  }
  return run_desktop_terminal(script);
}

void override_terminal_launcher(std::optional<TerminalLauncher> launcher) {
  std::lock_guard hold(launcher_override().mutex);
  launcher_override().launcher = launcher;
}

}  // namespace tessellar::shell::platform
