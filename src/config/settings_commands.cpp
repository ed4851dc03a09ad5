/*
 * Serves settings reads from the shared state and sends patches through its persisting mutation
 * before any theme refresh.
 */
#include "config/settings_commands.hpp"

#include "logs/logger.hpp"

namespace tessellar::config {

AppSettings get_settings(const GlobalConfigState& state) { return state.snapshot(); }

error::Result<AppSettings> patch_settings(GlobalConfigState& state, SettingsPatch patch,
                                          const ThemeResync& resync_theme) {
  logs::info("config", "收到前端配置局部更新请求");
  // Noted first, because the mutation below moves the patch away.
  const bool carries_theme = patch.theme.has_value();
  auto updated = state.mutate_and_persist([&](AppSettings& settings) { apply_patch(settings, std::move(patch)); });
  if (!updated) return updated;
  if (carries_theme) resync_theme();
  return updated;
}

}  // namespace tessellar::config
