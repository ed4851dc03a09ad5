#include "config/models.hpp"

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
