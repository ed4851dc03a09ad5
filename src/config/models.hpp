#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/json_codec.hpp"

namespace tessellar::config {

// Outer top-left corner of the main window, in physical pixels; may be negative.
struct WindowPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const WindowPosition&) const = default;
};

struct CondaConfig {
  bool auto_activate = false;
  std::string default_environment;  // empty: none
  bool operator==(const CondaConfig&) const = default;
};

// One organisation the signed-in account can see.
struct GCloudOrganizationEntry {
  std::string organization_id;
  std::string display_name;
  std::string directory_customer_id;
  bool can_create_projects = false;
  bool operator==(const GCloudOrganizationEntry&) const = default;
};

struct GCloudConfig {
  std::string executable_path;
  std::string current_project;
  std::string active_account;
  std::string username;
  std::string organization_id;
  std::string organization_display_name;
  std::string organization_directory_customer_id;
  std::vector<GCloudOrganizationEntry> organizations;
  bool operator==(const GCloudConfig&) const = default;
};

std::string default_update_frequency();

// The settings document. The member initialisers are the fresh document; a document read
// from JSON takes the per-key fallbacks of its declaration instead (a missing `conda` reads
// with an empty default environment, not "base").
struct AppSettings {
  std::string theme = "system";
  std::string language = "en-US";
  bool welcome_completed = false;
  std::optional<WindowPosition> last_position;
  CondaConfig conda{false, "base"};
  GCloudConfig gcloud;
  bool auto_check_update = true;
  std::string update_check_frequency = default_update_frequency();
  std::optional<std::string> last_update_check_at;
  bool operator==(const AppSettings&) const = default;
};

// A partial update: only the fields with a value change the document.
struct SettingsPatch {
  std::optional<std::string> theme;
  std::optional<std::string> language;
  std::optional<bool> welcome_completed;
  std::optional<WindowPosition> last_position;
  std::optional<bool> clear_last_position;
  std::optional<CondaConfig> conda;
  std::optional<GCloudConfig> gcloud;
  std::optional<bool> auto_check_update;
  std::optional<std::string> update_check_frequency;
  std::optional<std::string> last_update_check_at;
};

// Moves every present field of the patch into the document; sections are replaced whole and
// `clearLastPosition` true wins over `lastPosition`. Checks no values.
void apply_patch(AppSettings& settings, SettingsPatch patch);

}  // namespace tessellar::config

TESSELLAR_JSON_CODEC(tessellar::config::WindowPosition);
TESSELLAR_JSON_CODEC(tessellar::config::CondaConfig);
TESSELLAR_JSON_CODEC(tessellar::config::GCloudOrganizationEntry);
TESSELLAR_JSON_CODEC(tessellar::config::GCloudConfig);
TESSELLAR_JSON_CODEC(tessellar::config::AppSettings);
TESSELLAR_JSON_CODEC(tessellar::config::SettingsPatch);
