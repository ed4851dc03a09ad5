#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessellar::testing {

// The machine's own Google Cloud SDK, the installation /usr/bin/gcloud runs; none without one.
std::optional<std::filesystem::path> machine_cloud_sdk();

// Puts the machine's SDK at the private gcloud's place in the data root (a link to it), an
// interpreter it runs on at the base interpreter's place, and a private configuration that sends
// its token requests and API calls to `google_root` (a loopback server), checks for no updates
// and reports no usage.
void install_machine_gcloud(const std::filesystem::path& data_root, const std::filesystem::path& sdk,
                            const std::string& google_root);

// Replaces the private gcloud by a script that waits `delay_seconds` before it runs the SDK's.
void slow_down_gcloud(const std::filesystem::path& data_root, const std::filesystem::path& sdk, double delay_seconds);

}  // namespace tessellar::testing
