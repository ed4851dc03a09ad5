#pragma once

#include "config/global_config_state.hpp"
#include "config/models.hpp"
#include "error/app_error.hpp"
#include "shell/app_handle.hpp"

namespace tessellar::config {

// A copy of the document in memory; never fails.
AppSettings get_settings(const GlobalConfigState& state);

// Applies the patch, saves it and re-applies the theme to the main window when the patch
// carries one (see save_settings_patch).
error::Result<AppSettings> patch_settings(const shell::AppHandle& app, GlobalConfigState& state, SettingsPatch patch);

}  // namespace tessellar::config
