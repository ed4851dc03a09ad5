/*
 * Takes the application from a ready event loop to an arranged window in one pass and hands back
 * the first error that stops it. Settings and database are held as locals at first and become
 * shared states through `app.manage` only once both have loaded and the schema version matches.
 * The window comes last because its arrangement looks the settings state up from the app and fails
 * without it.
 */
#include "lib/setup_step.hpp"

#include <memory>

#include "commands/commands.hpp"
#include "config/global_config_state.hpp"
#include "db/db_state.hpp"
#include "executor/manager.hpp"
#include "lifecycle/main_window.hpp"
#include "lifecycle/open_files.hpp"
#include "logs/log_files.hpp"
#include "logs/logger.hpp"
#include "services/dashboard/conda/environments/delete_conda.hpp"
#include "services/dashboard/conda/environments/interrupted_creations.hpp"
#include "services/dashboard/gee/projects/ee_registration_poll.hpp"
#include "support/expected.hpp"
#include "support/text.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::lib {
namespace {

constexpr std::string_view kTarget = "app";

// The shell's answer for a folder, as the settings and the database take it.
support::Expected<std::filesystem::path, std::string> folder_or_text(shell::ShellResult<std::filesystem::path> folder) {
  if (!folder) return tl::unexpected(folder.error().message);
  return *folder;
}

// The test is for equality, not for a minimum: with 4 expected, a database at version 3 and one at
// version 5 both end start-up.
error::Result<void> require_schema_version(const db::DbState& database) {
  auto version = database.schema_version();
  if (!version) {
    logs::error(kTarget, "读取 schema 版本失败: {}", error::display_text(version.error()));
    return error::fail(version.error());
  }
  if (*version != kExpectedSchemaVersion) {
    auto mismatch = error::AppError::database(
        fmt::format("schema 版本不一致: applied={}, expected={}", *version, kExpectedSchemaVersion));
    logs::error(kTarget, "{}", error::display_text(mismatch));
    return error::fail(mismatch);
  }
  logs::info(kTarget, "数据库已初始化 path={} schema_version={}", support::path_text(database.path()),
             kExpectedSchemaVersion);
  return {};
}

}  // namespace

error::Result<void> run_setup_step(shell::AppHandle& app, const StartupServices& services) {
  // An updater that fails to install ends set-up here, before the settings or the database are
  // opened.
  if (services.install_updater) {
    if (auto installed = services.install_updater(app); !installed) return installed;
  }
  const auto log_dir = logs::app_log_dir();

  auto settings = config::GlobalConfigState::init(folder_or_text(app.shell().app_config_dir()));
  if (!settings) {
    logs::error(kTarget, "配置初始化失败: {}", error::display_text(settings.error()));
    return error::fail(settings.error());
  }
  logs::info(kTarget, "Tessellar started v{} ({}/{}); log_dir={}; config={}", commands::get_app_version(),
             kOperatingSystem, kArchitecture, support::path_text(log_dir),
             support::path_text((*settings)->manager().settings_path));

  auto database = db::DbState::init(app);
  if (!database) {
    logs::error(kTarget, "数据库初始化失败: {}", error::display_text(database.error()));
    return error::fail(database.error());
  }
  if (auto checked = require_schema_version(*database); !checked) return checked;

  // `*settings` and `*database` are moved from in these two calls, so nothing below may read them;
  // later users reach them through `try_state`.
  app.manage(std::shared_ptr<config::GlobalConfigState>(std::move(*settings)));
  app.manage(std::make_shared<db::DbState>(std::move(*database)));
  // The main window's close handler counts running tasks through this registry and takes a missing
  // one as no tasks, so it is registered before the window is arranged.
  app.manage(std::make_shared<executor::TaskRegistry>());
  app.manage(std::make_shared<gee::EeRegistrationPollRegistry>());

  conda::cleanup_stale_purge_trash();
  conda::remove_interrupted_creations_at_start(toolchain::tessellar_data_dir());
  lifecycle::collect_startup_argv(app.shell().process_arguments());
  logs::flush();
  return lifecycle::arrange_main_window(app);
}

}  // namespace tessellar::lib
