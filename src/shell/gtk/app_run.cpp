// The program's start-up over the GTK shell: the one place that knows both the core's start-up
// sequence and this machine's shell.

#include <cstdlib>
#include <iostream>

#include "lib/run.hpp"
#include "lib/startup_thread.hpp"
#include "logs/logger.hpp"
#include "shell/assets/asset_table.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace tessellar::lib {

int run(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  const ShellBuilder build_shell = [&arguments]() -> shell::ShellResult<std::unique_ptr<shell::Shell>> {
    auto context = build_context_on_startup_thread(
        [] { return shell::build_app_context(shell::embedded_front_end(), shell::embedded_shell_icons()); });
    if (!context) {
      logs::flush();
      std::cerr << "failed to create the generated application context\n";
      std::exit(shell::kPanicExitStatus);
    }
    return shell::gtk::build_gtk_shell(std::move(*context), arguments);
  };
  // The self-updater arrives with the shell configuration work; until then start-up has no
  // updater to install.
  return run_with_shell(build_shell, StartupServices{});
}

}  // namespace tessellar::lib
