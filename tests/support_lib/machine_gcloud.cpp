/*
 * Lets tests run the machine's real Google Cloud SDK from a private data root against a server of
 * their own. The SDK is linked, not copied, while the configuration is written fresh.
 * slow_down_gcloud is meant for a data root that install_machine_gcloud has prepared, since it
 * swaps that link for a delaying script.
 */
#include "support_lib/machine_gcloud.hpp"

#include <fmt/format.h>

#include "support_lib/files.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::testing {

namespace fs = std::filesystem;

std::optional<fs::path> machine_cloud_sdk() {
  std::error_code ec;
  // Follows links to the real <sdk>/bin/gcloud, so two parents up is the SDK's root; the check for
  // lib/gcloud.py turns down a program that lies elsewhere.
  const fs::path program = fs::canonical("/usr/bin/gcloud", ec);
  if (ec) return std::nullopt;
  const fs::path sdk = program.parent_path().parent_path();
  if (!fs::is_regular_file(sdk / "lib" / "gcloud.py", ec)) return std::nullopt;
  return sdk;
}

void install_machine_gcloud(const fs::path& data_root, const fs::path& sdk, const std::string& google_root) {
  fs::create_directories(data_root);
  // Throws when the name is already taken, so a data root is set up once.
  fs::create_directory_symlink(sdk, data_root / "google-cloud-sdk");

  // The interpreter the SDK brings, else the machine's.
  const fs::path bundled = sdk / "platform" / "bundledpythonunix" / "bin" / "python3";
  const fs::path python = toolchain::python_bin(data_root);
  fs::create_directories(python.parent_path());
  fs::create_symlink(fs::exists(bundled) ? bundled : fs::path("/usr/bin/python3"), python);

  const fs::path config = data_root / "gcloud-config";
  fs::create_directories(config / "configurations");
  write_file(config / "active_config", "default");
  write_file(config / "configurations" / "config_default",
             fmt::format("[auth]\ntoken_host = {0}/token\n"
                         "[core]\ndisable_usage_reporting = true\n"
                         "[component_manager]\ndisable_update_check = true\n"
                         "[api_endpoint_overrides]\ncloudresourcemanager = {0}/\nserviceusage = {0}/\n",
                         google_root));
}

void slow_down_gcloud(const fs::path& data_root, const fs::path& sdk, double delay_seconds) {
  // Removes the link, not the SDK behind it. This must come first, or the script would be written
  // through the link into the machine's own SDK.
  fs::remove(data_root / "google-cloud-sdk");
  const fs::path gcloud = toolchain::gcloud_bin(data_root);
  fs::create_directories(gcloud.parent_path());
  // A delay of 1.5 gives "sleep 1.5"; exec then hands the same process and the unchanged arguments
  // to the real gcloud.
  write_file(gcloud,
             fmt::format("#!/bin/sh\nsleep {}\nexec '{}' \"$@\"\n", delay_seconds, (sdk / "bin" / "gcloud").string()));
  fs::permissions(gcloud, fs::perms(0755));
}

}  // namespace tessellar::testing
