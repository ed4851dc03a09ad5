/*
 * Loads the settings once and then serves them from memory, writing changes back to the file. A
 * change is applied to a private copy, saved, and only then swapped in, so readers never see a
 * half-applied document. A patch from the front end takes the same path and re-syncs the theme
 * only after its save succeeded.
 */
#include "config/global_config_state.hpp"

#include "logs/logger.hpp"

namespace tessellar::config {

error::Result<std::unique_ptr<GlobalConfigState>> GlobalConfigState::init(const ConfigFolder& folder) {
  auto manager = new_config_manager(folder);
  if (!manager) return error::fail(manager.error());
  auto settings = load_settings(*manager);
  if (!settings) return error::fail(settings.error());
  return std::make_unique<GlobalConfigState>(std::move(*manager), std::move(*settings));
}

GlobalConfigState::GlobalConfigState(ConfigManager manager, AppSettings settings)
    : manager_(std::move(manager)), settings_(std::move(settings)) {}

AppSettings GlobalConfigState::snapshot() const {
  std::shared_lock read(lock_);
  return settings_;
}

error::Result<AppSettings> GlobalConfigState::mutate_and_persist(const Change& change, OnSaveFailure on_failure) {
  // Held until the function returns, so the change callback must not call mutate_and_persist on
  // the same state: the mutex is not recursive. Calling snapshot there is fine, as lock_ is free
  // at that point.
  std::lock_guard writing(writer_);
  AppSettings next = snapshot();
  change(next);
  // A change that changes nothing leaves the file alone, unless it still lacks a kept change.
  if (next == settings_ && !file_behind_) return next;
  auto saved = save_settings(manager_, next);
  if (saved || on_failure == OnSaveFailure::KeepChange) {
    std::unique_lock swap(lock_);
    settings_ = next;
    // After a kept change fails to save this is true, so even a later change that alters nothing
    // saves again; a successful save clears it.
    file_behind_ = !saved;
  }
  if (!saved) return error::fail(saved.error());
  return next;
}

error::Result<AppSettings> save_settings_patch(GlobalConfigState& state, SettingsPatch patch,
                                               const ThemeResync& resync_theme) {
  logs::info("config", "收到前端配置局部更新请求");
  // Read before the lambda moves the patch away, after which its fields can no longer be relied
  // on.
  const bool carries_theme = patch.theme.has_value();
  auto updated = state.mutate_and_persist([&](AppSettings& settings) { apply_patch(settings, std::move(patch)); });
  if (!updated) return updated;
  if (carries_theme) resync_theme();
  return updated;
}

}  // namespace tessellar::config
