#include "config/models.hpp"

#include "support/json_record.hpp"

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

template struct OutOfLineCodec<config::WindowPosition>;
template struct OutOfLineCodec<config::CondaConfig>;
template struct OutOfLineCodec<config::GCloudOrganizationEntry>;
template struct OutOfLineCodec<config::GCloudConfig>;
template struct OutOfLineCodec<config::AppSettings>;
template struct OutOfLineCodec<config::SettingsPatch>;

}  // namespace tessellar::support

namespace tessellar::config {

std::string default_update_frequency() { return "weekly"; }

void apply_patch(AppSettings& settings, SettingsPatch patch) {
  if (patch.theme) settings.theme = std::move(*patch.theme);
  if (patch.language) settings.language = std::move(*patch.language);
  if (patch.welcome_completed) settings.welcome_completed = *patch.welcome_completed;
  if (patch.clear_last_position.value_or(false)) {
    settings.last_position.reset();
  } else if (patch.last_position) {
    settings.last_position = *patch.last_position;
  }
  if (patch.conda) settings.conda = std::move(*patch.conda);
  if (patch.gcloud) settings.gcloud = std::move(*patch.gcloud);
  if (patch.auto_check_update) settings.auto_check_update = *patch.auto_check_update;
  if (patch.update_check_frequency) settings.update_check_frequency = std::move(*patch.update_check_frequency);
  if (patch.last_update_check_at) settings.last_update_check_at = std::move(*patch.last_update_check_at);
}

}  // namespace tessellar::config
