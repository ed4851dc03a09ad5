#pragma once

#include <filesystem>
#include <string>

#include "config/models.hpp"
#include "error/app_error.hpp"
#include "support/expected.hpp"

namespace tessellar::config {

// The application configuration folder as the desktop shell reports it, or the shell's
// error text when it cannot name one.
using ConfigFolder = support::Expected<std::filesystem::path, std::string>;

// Where the settings live. Creating it does not create the folder; a save does.
struct ConfigManager {
  std::filesystem::path config_dir;
  std::filesystem::path settings_path;  // config_dir / "settings.json"
};

error::Result<ConfigManager> new_config_manager(const ConfigFolder& folder);

// The stored document; a missing file is created with the defaults. An unreadable document
// is kept beside the file as "settings.json.invalid-{unix seconds}" and replaced by the
// defaults. A file that exists but cannot be read fails the load and is left alone. What killed
// writes left beside it (support::remove_stale_temporaries) is removed first.
error::Result<AppSettings> load_settings(const ConfigManager& manager);

// Writes the whole document (two-space indentation, no final newline) through a temporary
// file in the folder; on any failure the existing file is unchanged.
error::Result<void> save_settings(const ConfigManager& manager, const AppSettings& settings);

// The file text of a document.
std::string settings_file_text(const AppSettings& settings);

}  // namespace tessellar::config
