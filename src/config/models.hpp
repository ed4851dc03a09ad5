#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/json_record.hpp"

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

namespace tessellar::support {

template <>
struct JsonRecord<config::WindowPosition> {
  static constexpr std::string_view name = "WindowPosition";
  static constexpr auto fields = std::tuple{
      field("x", &config::WindowPosition::x),
      field("y", &config::WindowPosition::y),
  };
};

template <>
struct JsonRecord<config::CondaConfig> {
  static constexpr std::string_view name = "CondaConfig";
  static constexpr auto fields = std::tuple{
      field("auto_activate", &config::CondaConfig::auto_activate),
      field("default_environment", &config::CondaConfig::default_environment),
  };
};

template <>
struct JsonRecord<config::GCloudOrganizationEntry> {
  using E = config::GCloudOrganizationEntry;
  static constexpr std::string_view name = "GCloudOrganizationEntry";
  static constexpr auto fields = std::tuple{
      field("organizationId", &E::organization_id),
      field("displayName", &E::display_name).or_default(),
      field("directoryCustomerId", &E::directory_customer_id).or_default(),
      field("canCreateProjects", &E::can_create_projects).or_default(),
  };
};

template <>
struct JsonRecord<config::GCloudConfig> {
  using G = config::GCloudConfig;
  static constexpr std::string_view name = "GCloudConfig";
  static constexpr auto fields = std::tuple{
      field("executable_path", &G::executable_path),
      field("current_project", &G::current_project),
      field("active_account", &G::active_account),
      field("username", &G::username).or_default(),
      field("organization_id", &G::organization_id).or_default(),
      field("organization_display_name", &G::organization_display_name).or_default(),
      field("organization_directory_customer_id", &G::organization_directory_customer_id).or_default(),
      field("organizations", &G::organizations).or_default(),
  };
};

template <>
struct JsonRecord<config::AppSettings> {
  using S = config::AppSettings;
  static constexpr std::string_view name = "AppSettings";
  static constexpr auto fields = std::tuple{
      field("theme", &S::theme),
      field("language", &S::language),
      field("welcome_completed", &S::welcome_completed).or_default(),
      field("last_position", &S::last_position),
      field("conda", &S::conda).or_default(),
      field("gcloud", &S::gcloud).or_default(),
      field("auto_check_update", &S::auto_check_update).or_else([] { return true; }),
      field("update_check_frequency", &S::update_check_frequency).or_else(config::default_update_frequency),
      field("last_update_check_at", &S::last_update_check_at),
  };
};

template <>
struct JsonRecord<config::SettingsPatch> {
  using P = config::SettingsPatch;
  static constexpr std::string_view name = "SettingsPatch";
  static constexpr auto fields = std::tuple{
      field("theme", &P::theme),
      field("language", &P::language),
      field("welcomeCompleted", &P::welcome_completed),
      field("lastPosition", &P::last_position),
      field("clearLastPosition", &P::clear_last_position),
      field("conda", &P::conda),
      field("gcloud", &P::gcloud),
      field("autoCheckUpdate", &P::auto_check_update),
      field("updateCheckFrequency", &P::update_check_frequency),
      field("lastUpdateCheckAt", &P::last_update_check_at),
  };
};

}  // namespace tessellar::support
