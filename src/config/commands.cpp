#include "config/commands.hpp"

#include "lifecycle/theme.hpp"

namespace tessellar::config {

AppSettings get_settings(const GlobalConfigState& state) { return state.snapshot(); }

error::Result<AppSettings> patch_settings(const shell::AppHandle& app, GlobalConfigState& state, SettingsPatch patch) {
  // The window's theme belongs to the UI thread; the patch may be saved elsewhere.
  return save_settings_patch(state, std::move(patch),
                             [&app] { app.shell().post([&app] { lifecycle::sync_theme_from_settings(app); }); });
}

}  // namespace tessellar::config
