/*
 * Maps the settings structs to their JSON keys and merges partial updates into the document. The
 * stored document and the patch have separate key sets, snake_case for AppSettings and camelCase
 * for SettingsPatch, while both use the same records for the nested sections. Renaming a key here
 * changes what existing files and callers must supply.
 */
#include "config/models.hpp"

#include "support/json_record.hpp"

TESSELLAR_JSON_RECORD(tessellar::config::WindowPosition, field("x", &R::x), field("y", &R::y));

// Neither key has a fallback of its own; the one for a missing section sits on the conda field of
// AppSettings.
TESSELLAR_JSON_RECORD(tessellar::config::CondaConfig, field("auto_activate", &R::auto_activate),
                      field("default_environment", &R::default_environment));

// These keys are camelCase even inside the stored document, unlike the gcloud section around them.
TESSELLAR_JSON_RECORD(tessellar::config::GCloudOrganizationEntry, field("organizationId", &R::organization_id),
                      field("displayName", &R::display_name).or_default(),
                      field("directoryCustomerId", &R::directory_customer_id).or_default(),
                      field("canCreateProjects", &R::can_create_projects).or_default());

TESSELLAR_JSON_RECORD(tessellar::config::GCloudConfig, field("executable_path", &R::executable_path),
                      field("current_project", &R::current_project), field("active_account", &R::active_account),
                      field("username", &R::username).or_default(),
                      field("organization_id", &R::organization_id).or_default(),
                      field("organization_display_name", &R::organization_display_name).or_default(),
                      field("organization_directory_customer_id", &R::organization_directory_customer_id).or_default(),
                      field("organizations", &R::organizations).or_default());

// auto_check_update needs an explicit true, since a default bool would be false and switch the
// checks off for a file without the key. The frequency fallback is the function that also
// initialises the member, so both give "weekly".
TESSELLAR_JSON_RECORD(
    tessellar::config::AppSettings, field("theme", &R::theme), field("language", &R::language),
    field("welcome_completed", &R::welcome_completed).or_default(), field("last_position", &R::last_position),
    field("conda", &R::conda).or_default(), field("gcloud", &R::gcloud).or_default(),
    field("auto_check_update", &R::auto_check_update).or_else([] { return true; }),
    field("update_check_frequency", &R::update_check_frequency).or_else(config::default_update_frequency),
    field("last_update_check_at", &R::last_update_check_at));

// Only the outer keys are camelCase. A nested conda value still uses its own record, as in
// {"conda": {"auto_activate": true, "default_environment": "base"}}.
TESSELLAR_JSON_RECORD(tessellar::config::SettingsPatch, field("theme", &R::theme), field("language", &R::language),
                      field("welcomeCompleted", &R::welcome_completed), field("lastPosition", &R::last_position),
                      field("clearLastPosition", &R::clear_last_position), field("conda", &R::conda),
                      field("gcloud", &R::gcloud), field("autoCheckUpdate", &R::auto_check_update),
                      field("updateCheckFrequency", &R::update_check_frequency),
                      field("lastUpdateCheckAt", &R::last_update_check_at));

namespace tessellar::config {

std::string default_update_frequency() { return "weekly"; }

// The patch is taken by value so that its strings and sections can be moved out.
void apply_patch(AppSettings& settings, SettingsPatch patch) {
  if (patch.theme) settings.theme = std::move(*patch.theme);
  if (patch.language) settings.language = std::move(*patch.language);
  if (patch.welcome_completed) settings.welcome_completed = *patch.welcome_completed;
  // An absent flag and an explicit false act alike: with either, a position of (10, 20) is stored,
  // and without a position the old one stays.
  if (patch.clear_last_position.value_or(false)) {
    settings.last_position.reset();
  } else if (patch.last_position) {
    settings.last_position = *patch.last_position;
  }
  if (patch.conda) settings.conda = std::move(*patch.conda);
  if (patch.gcloud) settings.gcloud = std::move(*patch.gcloud);
  if (patch.auto_check_update) settings.auto_check_update = *patch.auto_check_update;
  if (patch.update_check_frequency) settings.update_check_frequency = std::move(*patch.update_check_frequency);
  // No value means no change, so a patch can replace this time but not reset it to none.
  if (patch.last_update_check_at) settings.last_update_check_at = std::move(*patch.last_update_check_at);
}

}  // namespace tessellar::config
