// The program's start-up over the GTK shell: the one place that knows both the core's start-up
// sequence and this machine's shell.

#include "lib/run.hpp"
#include "shell/assets/asset_table.hpp"
#include "shell/config/startup_context.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace tessellar::lib {

int run(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  const ShellBuilder build_shell = [&arguments] {
    auto context = shell::build_context_on_startup_thread(
        [] { return shell::build_app_context(shell::embedded_front_end(), shell::embedded_shell_icons()); });
    return shell::gtk::build_gtk_shell(std::move(context), arguments);
  };
  // The self-updater arrives with the shell configuration work; until then start-up has no
  // updater to install.
  return run_with_shell(build_shell, StartupServices{});
}

}  // namespace tessellar::lib
