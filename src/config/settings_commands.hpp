#pragma once

#include <functional>

#include "config/global_config_state.hpp"
#include "config/models.hpp"
#include "error/app_error.hpp"

namespace tessellar::config {

// Re-applies the stored theme to the main window and announces it (the theme module's
// sync_theme_from_settings, bound to the application by the caller).
using ThemeResync = std::function<void()>;

// A copy of the document in memory; never fails.
AppSettings get_settings(const GlobalConfigState& state);

// Applies the patch to a copy, saves and swaps it in, then re-syncs the theme when the patch
// carried one (changed or not). A failed save changes nothing and syncs nothing.
error::Result<AppSettings> patch_settings(GlobalConfigState& state, SettingsPatch patch,
                                          const ThemeResync& resync_theme);

}  // namespace tessellar::config
