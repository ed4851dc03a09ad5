/*
 * Answers the page's requests about start-up state, settings and queued template files by joining
 * the settings state, the theme helpers and the open-files queue. Reading the start-up context
 * changes nothing, while taking pending paths removes them from the queue.
 */
#include "lifecycle/commands.hpp"

#include "commands/commands.hpp"
#include "lifecycle/main_window.hpp"
#include "lifecycle/open_files.hpp"
#include "lifecycle/theme.hpp"
#include "support/json_record.hpp"

TESSELLAR_JSON_RECORD(tessellar::lifecycle::InitPayload, field("version", &lifecycle::InitPayload::version),
                      field("theme", &lifecycle::InitPayload::theme),
                      field("systemTheme", &lifecycle::InitPayload::system_theme),
                      field("resolvedTheme", &lifecycle::InitPayload::resolved_theme),
                      field("language", &lifecycle::InitPayload::language),
                      field("welcomeCompleted", &lifecycle::InitPayload::welcome_completed));

namespace tessellar::lifecycle {

InitPayload get_startup_context(const shell::AppHandle& app, const config::GlobalConfigState& config) {
  // One snapshot serves the whole payload, so theme, language and welcome flag belong to the same
  // state of the settings.
  const config::AppSettings current = config.snapshot();
  InitPayload payload;
  payload.version = commands::get_app_version();
  payload.theme = normalize_theme_preference(current.theme);
  payload.language = current.language;
  payload.welcome_completed = current.welcome_completed;
  const auto window = app.shell().get_window(kMainWindowLabel);
  payload.system_theme = window ? detect_system_theme(*window) : "light";
  payload.resolved_theme = resolve_theme(payload.theme, payload.system_theme);
  return payload;
}

// The callback only posts the theme work to the UI thread, so this call can return before the
// window has changed. Both lambdas hold `app` by reference, so it must outlive the posted work.
error::Result<config::AppSettings> patch_settings(const shell::AppHandle& app, config::GlobalConfigState& state,
                                                  config::SettingsPatch patch) {
  // The window's theme belongs to the UI thread; the patch may be saved elsewhere.
  return config::save_settings_patch(state, std::move(patch),
                                     [&app] { app.shell().post([&app] { sync_theme_from_settings(app); }); });
}

std::vector<std::string> take_pending_open_vqt_paths() { return take_pending_paths(); }

}  // namespace tessellar::lifecycle
