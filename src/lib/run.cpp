#include "lib/run.hpp"

#include <cstdlib>

#include "lib/app_events.hpp"
#include "lib/command_list.hpp"
#include "lib/dispatcher.hpp"
#include "lib/log_forwarding.hpp"
#include "lifecycle/quit_sequence.hpp"
#include "logs/logger_setup.hpp"
#include "logs/panic_hook.hpp"
#include "shell/app_handle.hpp"
#include "shell/platform/legacy_folder_move.hpp"
#include "support/expected.hpp"
#include "support/quit_signal.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"

namespace tessellar::lib {
namespace {

// Moves the folders of an earlier version before the logger opens its own (the crash hook finds its
// folder when it writes); nothing moves without a home folder.
std::vector<shell::platform::FolderMoveNote> move_legacy_folders() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return shell::platform::move_legacy_folders(home);
}

}  // namespace

int run_with_shell(const ShellBuilder& build_shell, const StartupServices& services) {
  logs::setup_panic_hook();
  const auto moves = move_legacy_folders();
  LogForwarding log_forwarding;
  logs::install(logs::init_logger(log_forwarding.emitter()));
  for (const auto& note : moves) logs::write(note.level, "app", note.message);

  std::unique_ptr<shell::Shell> shell;
  try {
    auto built = build_shell();
    if (!built) {
      logs::panic(fmt::format("Tessellar 运行时遭遇致命错误，未能成功启动。: ShellError {{ message: {} }}",
                              support::debug_quoted(built.error().message)));
    }
    shell = std::move(*built);
  } catch (const logs::Panic&) {
    logs::flush();
    return shell::kPanicExitStatus;
  }
  log_forwarding.attach([&shell](std::string payload) {
    support::drop_result(shell->emit("log://log", std::move(payload)),
                         "a record the page misses stays in the log file");
  });
  const auto table = build_command_list();

  shell::AppHandle app(*shell);
  lifecycle::ApplicationQuit quit;
  shell::ShellHooks hooks;
  hooks.setup = [&app, &services]() -> support::Expected<void, std::string> {
    auto done = run_setup_step(app, services);
    if (!done) return tl::unexpected(error::display_text(done.error()));
    return {};
  };
  hooks.on_request = make_request_handler(table, app);
  hooks.on_second_instance = [&app](const shell::SecondInstance& launch) { on_second_instance(app, launch); };
  hooks.on_run_event = [&app](const shell::RunEvent& event) { on_run_event(app, event); };
  hooks.on_quit_requested = [&app, &quit] { quit.request(app); };

  const int status = shell->run(std::move(hooks));
  // A download or an installation still running must not outlive the application.
  support::quit_and_end_bound_children(support::timings().quit_children_limit);
  logs::flush();
  // Threads still logging must be done with the shell before it goes.
  log_forwarding.detach();
  return status;
}

}  // namespace tessellar::lib
