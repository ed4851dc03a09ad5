#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/updater/install_target.hpp"

namespace tessellar::shell {
struct UpdaterConfig;
struct PackageInfo;
}  // namespace tessellar::shell

namespace tessellar::updater {

// Everything the updater service works from.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // may hold placeholders, see update_url.hpp
  std::string pubkey;                  // base64 of a minisign public key file
  std::string current_version;         // semantic version text of the running program
  InstallTarget target;
  std::vector<std::string> platform_keys;  // tried in order
  std::string user_agent;
  std::chrono::milliseconds check_time_limit{0};
  std::chrono::milliseconds download_time_limit{0};
  long stall_bytes_per_second = 0;  // with `stall_window`, see HttpGet
  std::chrono::seconds stall_window{0};
  std::uint64_t max_manifest_bytes = 0;
  std::uint64_t max_download_bytes = 0;
  std::uint64_t max_unpacked_bytes = 0;
  WritableProbe folder_writable = folder_writable_by_user;
};

// The settings of this build: the compiled endpoints and key, the package version, the platform
// keys of the target's bundle kind, and the production limits.
UpdaterSettings updater_settings(const shell::UpdaterConfig& config, const shell::PackageInfo& package,
                                 InstallTarget target);

}  // namespace tessellar::updater
