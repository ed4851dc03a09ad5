#include "shell/platform/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glib.h>

#include "logs/logger.hpp"
#include "support/captured_run.hpp"
#include "support/expected.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "support/unique_fd.hpp"

namespace tessellar::shell::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

tl::unexpected<TerminalFailure> failure(TerminalFailure::Kind kind, std::string detail = {}) {
  return tl::unexpected(TerminalFailure{kind, std::move(detail)});
}

std::string system_text(int number) { return std::error_code(number, std::system_category()).message(); }

// A terminal emulator and the arguments that come before the command it runs.
struct Emulator {
  std::string_view name;
  std::array<std::string_view, 2> before_command;
};

// The desktop's own choice first (the freedesktop launcher, then Debian's alternative), then the
// usual emulators, each with its own way of taking a command and its arguments.
constexpr std::array kEmulators{
    Emulator{"xdg-terminal-exec", {}},
    Emulator{"x-terminal-emulator", {"-e"}},
    Emulator{"gnome-terminal", {"--"}},
    Emulator{"kgx", {"--"}},
    Emulator{"ptyxis", {"--"}},
    Emulator{"konsole", {"-e"}},
    Emulator{"xfce4-terminal", {"-x"}},
    Emulator{"mate-terminal", {"-x"}},
    Emulator{"tilix", {"-x"}},
    Emulator{"alacritty", {"-e"}},
    Emulator{"kitty", {}},
    Emulator{"foot", {}},
    Emulator{"wezterm", {"start", "--"}},
    Emulator{"xterm", {"-e"}},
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

bool is_program(const fs::path& path) { return support::is_existing_file(path) && ::access(path.c_str(), X_OK) == 0; }

// A program named with a path as it is, a bare name from the first PATH folder that holds it.
std::optional<fs::path> find_program(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    if (is_program(fs::path(std::string(name)))) return fs::path(std::string(name));
    return std::nullopt;
  }
  for (const auto& folder : search_folders()) {
    if (auto program = folder / std::string(name); is_program(program)) return program;
  }
  return std::nullopt;
}

// The emulator's program with the user's own arguments, then its way of taking a command.
support::SpawnOptions emulator_command(const fs::path& program, const std::vector<std::string>& own_arguments,
                                       const std::array<std::string_view, 2>& before, const fs::path& script,
                                       const fs::path& started) {
  support::SpawnOptions command;
  command.program = program;
  command.args = own_arguments;
  for (const auto word : before) {
    if (!word.empty()) command.args.emplace_back(word);
  }
  command.args.push_back(script.string());
  command.args.push_back(started.string());
  // The window belongs to the user, not to a task of this application: its own group.
  command.own_process_group = true;
  return command;
}

// The command words of `$TERMINAL` ("kitty -1" holds an argument), split as a shell would;
// nothing when it is unset or blank.
support::Expected<std::vector<std::string>, TerminalFailure> chosen_terminal() {
  const char* chosen = std::getenv("TERMINAL");
  if (chosen == nullptr || std::string_view(chosen).find_first_not_of(" \t\n") == std::string_view::npos) return {};
  gchar** words = nullptr;
  GError* error = nullptr;
  if (!g_shell_parse_argv(chosen, nullptr, &words, &error)) {
    const std::string reason = error->message;
    g_error_free(error);
    return failure(TerminalFailure::Kind::NotStarted, fmt::format("无法解析 $TERMINAL（{}）: {}", chosen, reason));
  }
  std::vector<std::string> command(words, words + g_strv_length(words));
  g_strfreev(words);
  return command;
}

// The conventions of the emulator named `name`: those of a known one, else "-e".
std::array<std::string_view, 2> before_command_of(std::string_view name) {
  for (const Emulator& emulator : kEmulators) {
    if (emulator.name == name) return emulator.before_command;
  }
  return {"-e", {}};
}

// The emulators to try, in order: `$TERMINAL` with its arguments, then each of the table found
// on PATH; a program reached twice (a link of the desktop's choice) is tried once.
support::Expected<std::vector<support::SpawnOptions>, TerminalFailure> terminal_emulators(const fs::path& script,
                                                                                          const fs::path& started) {
  auto chosen = chosen_terminal();
  if (!chosen) return tl::unexpected(std::move(chosen.error()));
  std::vector<support::SpawnOptions> commands;
  std::vector<fs::path> programs;
  const auto add = [&](const fs::path& program, std::vector<std::string> own_arguments,
                       const std::array<std::string_view, 2>& before) {
    std::error_code ec;
    fs::path real = fs::canonical(program, ec);
    if (ec) real = program;
    if (std::find(programs.begin(), programs.end(), real) != programs.end()) return;
    programs.push_back(std::move(real));
    commands.push_back(emulator_command(program, own_arguments, before, script, started));
  };
  if (!chosen->empty()) {
    if (const auto program = find_program(chosen->front())) {
      add(*program, {chosen->begin() + 1, chosen->end()}, before_command_of(program->filename().string()));
    } else {
      logs::warn("terminal", "$TERMINAL names no program here: {}", chosen->front());
    }
  }
  for (const Emulator& emulator : kEmulators) {
    if (const auto program = find_program(emulator.name)) add(*program, {}, emulator.before_command);
  }
  return commands;
}

// A private folder holding the one-shot FIFO; both are removed when it goes. The FIFO is
// unlinked before its reading end is closed, so a late script finds no path to block on.
class StartSignal {
 public:
  static support::Expected<std::unique_ptr<StartSignal>, int> create() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    const fs::path base = runtime != nullptr && *runtime == '/' ? fs::path(runtime) : fs::temp_directory_path(ignored);
    std::string pattern = (base / "tessellar-terminal-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return tl::unexpected(errno);
    auto signal = std::unique_ptr<StartSignal>(new StartSignal(fs::path(pattern)));
    if (::mkfifo(signal->fifo().c_str(), 0600) != 0) return tl::unexpected(errno);
    signal->reader_.reset(::open(signal->fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!signal->reader_.valid()) return tl::unexpected(errno);
    return signal;
  }
  StartSignal(const StartSignal&) = delete;
  StartSignal& operator=(const StartSignal&) = delete;
  ~StartSignal() {
    ::unlink(fifo().c_str());
    reader_.reset();
    ::rmdir(folder_.c_str());
  }
  fs::path fifo() const { return folder_ / "started"; }
  int reader() const { return reader_.get(); }

 private:
  explicit StartSignal(fs::path folder) : folder_(std::move(folder)) {}
  fs::path folder_;
  support::UniqueFd reader_;
};

// The emulator's outcome, handed from the thread that waits for it; `done` becomes readable
// when it is there.
struct EmulatorRun {
  std::mutex mutex;
  std::optional<support::RunResult> outcome;
  support::UniqueFd done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

// Runs one emulator until the script reports that it began. An emulator that ends with status 0
// may have handed the window to a server of its own, which gets the hand-off grace to start it.
support::Expected<void, TerminalFailure> run_emulator(support::SpawnOptions command, const StartSignal& signal) {
  const std::string name = command.program.filename().string();
  auto run = std::make_shared<EmulatorRun>();
  if (!run->done.valid()) return failure(TerminalFailure::Kind::NotStarted, system_text(errno));
  try {
    // Some emulators stay until their window closes, others hand it to a server and end.
    std::thread([command = std::move(command), run] {
      auto outcome = support::run_captured(command);
      std::lock_guard hold(run->mutex);
      run->outcome = std::move(outcome);
      const std::uint64_t one = 1;
      (void)::write(run->done.get(), &one, sizeof one);
    }).detach();
  } catch (const std::system_error& e) {
    return failure(TerminalFailure::Kind::NotStarted, e.code().message());
  }

  auto deadline = Clock::now() + support::timings().terminal_script_start;
  std::string ended_early;  // the standard error of an emulator that ended with status 0
  std::array<pollfd, 2> watched{pollfd{signal.reader(), POLLIN, 0}, pollfd{run->done.get(), POLLIN, 0}};
  nfds_t count = watched.size();
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 && count == 1) {
      return failure(TerminalFailure::Kind::ExitedEarly,
                     ended_early.empty() ? name : fmt::format("{}: {}", name, ended_early));
    }
    if (left <= 0) return failure(TerminalFailure::Kind::NeverBegan);
    const int ready = ::poll(watched.data(), count, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return failure(TerminalFailure::Kind::NotStarted, system_text(errno));
    if (ready <= 0) continue;
    // A line, or at least the script opening and closing its end: either way it began.
    if (watched[0].revents != 0) return {};
    if (count == 2 && watched[1].revents != 0) {
      std::lock_guard hold(run->mutex);
      const auto& outcome = *run->outcome;
      if (!outcome) return failure(TerminalFailure::Kind::NotStarted, outcome.error().detail);
      const std::string error_text(support::trim_unicode(support::lossy_utf8(outcome->standard_error)));
      if (outcome->exit_status != 0) return failure(TerminalFailure::Kind::Failed, error_text);
      // Handed off, or gone without a window: only the script can tell now.
      count = 1;
      ended_early = error_text;
      deadline = std::min(deadline, Clock::now() + support::timings().terminal_handoff_grace);
    }
  }
}

}  // namespace

// Tries the emulators in turn until one starts the script. One that runs on without the script
// reporting may have its window open: no other is started then.
support::Expected<void, TerminalFailure> open_terminal_window(const fs::path& script) {
  auto signal = StartSignal::create();
  if (!signal) return failure(TerminalFailure::Kind::NotStarted, system_text(signal.error()));
  auto commands = terminal_emulators(script, (*signal)->fifo());
  if (!commands) return tl::unexpected(std::move(commands.error()));
  if (commands->empty()) {
    return failure(TerminalFailure::Kind::NoEmulator,
                   fmt::format("未找到终端模拟器（$TERMINAL、{}）", fmt::join(known_terminal_emulators(), "、")));
  }
  std::optional<TerminalFailure> first_failure;
  for (auto& command : *commands) {
    const std::string program = command.program.string();
    auto opened = run_emulator(std::move(command), **signal);
    if (opened || opened.error().kind == TerminalFailure::Kind::NeverBegan) return opened;
    logs::warn("terminal", "{} did not start the activation script: {}", program, opened.error().detail);
    if (!first_failure) first_failure = std::move(opened.error());
  }
  return tl::unexpected(std::move(*first_failure));
}

std::vector<std::string_view> known_terminal_emulators() {
  std::vector<std::string_view> names;
  for (const Emulator& emulator : kEmulators) names.push_back(emulator.name);
  return names;
}

#ifdef __APPLE__
support::Expected<void, TerminalFailure> run_osascript(std::string_view applescript) {
  const auto run = support::run_captured("osascript", {"-e", std::string(applescript)});
  if (!run) return failure(TerminalFailure::Kind::NotStarted, run.error().detail);
  if (run->exit_status != 0) {
    return failure(TerminalFailure::Kind::Failed,
                   std::string(support::trim_unicode(support::lossy_utf8(run->standard_error))));
  }
  return {};
}
#endif

}  // namespace tessellar::shell::platform
