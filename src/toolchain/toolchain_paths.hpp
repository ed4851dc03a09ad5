#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "support/child_process.hpp"

namespace tessellar::toolchain {

// The boot volume's data root: <data base>/Tessellar/env below $HOME (else $USERPROFILE, else
// "."), or the data root of an earlier version where that exists: environments cannot move, as
// their prefix is written into them. Creates nothing.
std::filesystem::path tessellar_data_dir();

// Where a data root's caches go: for the boot volume's data root the desktop's cache folder
// (<cache base>/com.geo.tessellar), for a volume's own data root its folder "cache".
std::filesystem::path cache_dir(const std::filesystem::path& data_root);

// Locations of the private toolchain inside a data root; nothing is tested.
std::filesystem::path micromamba_bin(const std::filesystem::path& data_root);
std::filesystem::path python_bin(const std::filesystem::path& data_root);
std::filesystem::path gcloud_bin(const std::filesystem::path& data_root);
// The private gcloud's configuration folder, and the file an application-default sign-in writes
// its credentials to there.
std::filesystem::path gcloud_config_dir(const std::filesystem::path& data_root);
inline constexpr std::string_view kAdcCredentialsFile = "application_default_credentials.json";

// Sets the file's permission bits to 0755.
error::Result<void> make_executable(const std::filesystem::path& file);

// A child's captured output as lossy UTF-8, trimmed of white space at both ends.
std::string normalize_output(std::string_view bytes);

// The private gcloud with its private configuration folder (created here) and the base
// interpreter in its environment, which keeps none of the user's own gcloud settings and
// credentials but the proxy and CA bundle; callers add the arguments and stream settings.
error::Result<support::SpawnOptions> prepare_gcloud_command(const std::filesystem::path& data_root);

}  // namespace tessellar::toolchain
