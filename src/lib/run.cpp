#include "lib/run.hpp"

#include <atomic>
#include <cstdlib>

#include "lib/app_events.hpp"
#include "lib/command_list.hpp"
#include "lib/dispatcher.hpp"
#include "lifecycle/quit_sequence.hpp"
#include "logs/logger_setup.hpp"
#include "logs/panic_hook.hpp"
#include "shell/app_handle.hpp"
#include "shell/platform/legacy_folder_move.hpp"
#include "support/json_text.hpp"
#include "support/quit_signal.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"

namespace tessellar::lib {
namespace {

// The longest record text a page's console gets; the log file keeps the whole record.
constexpr std::size_t kForwardedRecordLimit = 4096;

// Sends each log record to the windows once a shell exists.
logs::WebViewEmitter web_view_emitter(std::shared_ptr<std::atomic<shell::Shell*>> target) {
  return [target](logs::Level level, std::string_view formatted) {
    // A shell that logs while emitting must not loop back here.
    thread_local bool forwarding = false;
    shell::Shell* shell = target->load();
    if (shell == nullptr || forwarding) return;
    forwarding = true;
    const std::string_view shown = support::utf8_prefix(formatted, kForwardedRecordLimit);
    // Written directly into the one text the event carries: one record per line of a task's
    // output makes this a hot path.
    std::string payload;
    payload.reserve(shown.size() + 40);
    payload.append(R"({"message":)");
    support::append_json_quoted(payload, shown.size() < formatted.size() ? std::string(shown) + " […]" : shown);
    payload.append(R"(,"level":)").append(std::to_string(static_cast<int>(level))).append("}");
    (void)shell->emit("log://log", std::move(payload));
    forwarding = false;
  };
}

// Moves the folders of an earlier version before the logger and the crash hook open theirs; nothing moves
// without a home folder.
std::vector<shell::platform::FolderMoveNote> move_legacy_folders() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return shell::platform::move_legacy_folders(home);
}

}  // namespace

int run_with_shell(const ShellBuilder& build_shell, const StartupServices& services) {
  const auto moves = move_legacy_folders();
  logs::setup_panic_hook();
  auto log_target = std::make_shared<std::atomic<shell::Shell*>>(nullptr);
  logs::install(logs::init_logger(web_view_emitter(log_target)));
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
  log_target->store(shell.get());
  const auto table = build_command_list();

  shell::AppHandle app(*shell);
  lifecycle::ApplicationQuit quit;
  shell::ShellHooks hooks;
  hooks.setup = [&app, &services]() -> tl::expected<void, std::string> {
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
  log_target->store(nullptr);
  return status;
}

}  // namespace tessellar::lib
