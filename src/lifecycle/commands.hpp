#pragma once

#include <string>
#include <vector>

#include "config/global_config_state.hpp"
#include "config/models.hpp"
#include "error/app_error.hpp"
#include "shell/app_handle.hpp"
#include "support/json_codec.hpp"

namespace tessellar::lifecycle {

// What the front end needs before it draws its first page.
struct InitPayload {
  std::string version;
  std::string theme;  // the normalised preference
  std::string system_theme;
  std::string resolved_theme;
  std::string language;
  bool welcome_completed = false;
};

// Reads the settings and the main window's appearance ("light" without a main window);
// writes nothing, not even a normalised preference.
InitPayload get_startup_context(const shell::AppHandle& app, const config::GlobalConfigState& config);

// Applies the patch, saves it and re-applies the theme to the main window when the patch
// carries one (see config::save_settings_patch).
error::Result<config::AppSettings> patch_settings(const shell::AppHandle& app, config::GlobalConfigState& state,
                                                  config::SettingsPatch patch);

// Hands over the oldest template paths queued so far, at most kOpenVqtBatch, in arrival order;
// the page asks again until the answer is empty.
std::vector<std::string> take_pending_open_vqt_paths();

}  // namespace tessellar::lifecycle

TESSELLAR_JSON_CODEC(tessellar::lifecycle::InitPayload);
