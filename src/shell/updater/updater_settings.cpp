/*
 * Gathers the updater's settings from the app's configuration, its package data, the shared
 * timings and the fixed size limits set here.
 */
#include "shell/updater/updater_settings.hpp"

#include "shell/config/app_context.hpp"
#include "support/timings.hpp"

namespace tessellar::updater {

UpdaterSettings updater_settings(const shell::UpdaterConfig& config, const shell::PackageInfo& package,
                                 InstallTarget target) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  UpdaterSettings settings;
  settings.endpoints = config.endpoints;
  settings.pubkey = config.pubkey;
  settings.current_version = package.version_text;
  // The kind is read before the next line moves the target away.
  settings.platform_keys = platform_keys_for(target.kind);
  settings.target = std::move(target);
  settings.user_agent = package.name + "-updater/" + package.version_text;
  settings.check_time_limit = support::timings().update_check_limit;
  settings.download_time_limit = support::timings().update_download_limit;
  settings.stall_bytes_per_second = support::timings().update_stall_bytes_per_second;
  settings.stall_window = support::timings().update_stall_window;
  // The limits are in bytes: 4 MiB is 4194304. The unpacked file may be twice as large as the
  // biggest archive accepted, 1024 MiB against 512.
  settings.max_manifest_bytes = 4 * kMiB;
  settings.max_download_bytes = 512 * kMiB;
  settings.max_unpacked_bytes = 1024 * kMiB;
  return settings;
}

}  // namespace tessellar::updater
