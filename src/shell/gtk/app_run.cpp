// The program's start-up over the GTK shell: the one place that knows both the core's start-up
// sequence and this machine's shell.

#include "shell/gtk/app_run.hpp"

#include "lib/run.hpp"
#include "shell/app_folders.hpp"
#include "shell/assets/asset_table.hpp"
#include "shell/config/startup_context.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/updater/updater_service.hpp"
#include "shell/updater/updater_settings.hpp"
#include "support/step_supervisor.hpp"
#include "support/xdg_dirs.hpp"

namespace tessellar::shell::gtk {
namespace {

error::Result<void> install_updater(GtkShell& shell, const UpdaterConfig& config) {
  auto service = updater::UpdaterService::start(
      updater::updater_settings(config, shell.context().package, shell.install_target()));
  if (!service) return error::fail(error::AppError::other(service.error()));
  shell.install_updater(std::move(*service));
  return {};
}

}  // namespace

int run_desktop(int argc, char** argv, const UpdaterConfigSource& updater_config) {
  support::drop_relative_runtime_dir();
  // Each task step runs under this same program in its supervisor mode.
  if (const auto status = support::run_step_supervisor_if_asked(argc, argv)) return *status;
  std::vector<std::string> arguments(argv, argv + argc);
  // A second launch leaves the log, the folders and the crash hook to the instance that runs.
  auto role = claim_launch(std::string(kAppIdentifier), arguments);
  if (role.exit_status) return *role.exit_status;
  const lib::ShellBuilder build_shell = [&arguments, &role] {
    auto context =
        build_context_on_startup_thread([] { return build_app_context(embedded_front_end(), embedded_shell_icons()); });
    return build_gtk_shell(std::move(context), arguments, std::move(role));
  };
  lib::StartupServices services;
  services.install_updater = [&updater_config](AppHandle& app) {
    // This run's shell is the GTK shell built above.
    auto& shell = static_cast<GtkShell&>(app.shell());
    return install_updater(shell, updater_config(shell.context()));
  };
  return lib::run_with_shell(build_shell, services);
}

int run(int argc, char** argv) {
  return run_desktop(argc, argv, [](const AppContext& context) { return context.config.updater; });
}

}  // namespace tessellar::shell::gtk
