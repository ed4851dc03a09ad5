/*
 * Works out where the private toolchain lives inside a data root and prepares gcloud to run from
 * there. The path functions only join names, so a caller learns whether a tool exists only when
 * the command is prepared. That step checks gcloud and Python, creates the configuration folder
 * and returns spawn options without starting anything. The environment to remove is gathered from
 * this process at each call.
 */
#include "toolchain/toolchain_paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "support/app_locations.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

extern char** environ;

namespace tessellar::toolchain {
namespace {

namespace fs = std::filesystem;

// The user's own gcloud settings (account, active configuration, access-token file, …) and
// credential file would answer for the private tool in place of its private folder; what the
// network needs to reach Google stays: the proxy and the CA bundle.
bool is_users_gcloud_setting(std::string_view name) {
  if (name == "GOOGLE_APPLICATION_CREDENTIALS") return true;
  // CLOUDSDK_CORE_ACCOUNT is removed, for example, while CLOUDSDK_PROXY_PORT stays.
  return name.starts_with("CLOUDSDK_") && !name.starts_with("CLOUDSDK_PROXY_") &&
         name != "CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE";
}

std::vector<std::string> users_gcloud_settings() {
  std::vector<std::string> names;
  // environ itself can be null, after clearenv() for instance, hence the first test.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view name = support::variable_name(*entry);
    if (is_users_gcloud_setting(name)) names.emplace_back(name);
  }
  return names;
}

fs::path home_base() {
  const char* home = std::getenv("HOME");
  // Only an unset HOME leads to USERPROFILE.
  if (home == nullptr) home = std::getenv("USERPROFILE");
  return home != nullptr ? fs::path(home) : fs::path(".");
}

}  // namespace

fs::path tessellar_data_dir() { return support::folder_in_use(support::data_root_place(home_base())); }

fs::path cache_dir(const fs::path& data_root) {
  // Both paths get the same treatment before they are compared, so the choice does not rest on
  // their spelling alone. A data root of /mnt/x that is not the boot volume's gives /mnt/x/cache.
  if (support::same_components(support::canonical_or_same(data_root),
                               support::canonical_or_same(tessellar_data_dir()))) {
    return support::cache_folder(home_base());
  }
  return data_root / "cache";
}

fs::path micromamba_bin(const fs::path& data_root) { return data_root / "mamba" / "bin" / "micromamba"; }

fs::path python_bin(const fs::path& data_root) { return data_root / "env" / "bin" / "python"; }

fs::path gcloud_bin(const fs::path& data_root) { return data_root / "google-cloud-sdk" / "bin" / "gcloud"; }

fs::path gcloud_config_dir(const fs::path& data_root) { return data_root / "gcloud-config"; }

error::Result<void> make_executable(const fs::path& file) {
  struct stat info {};
  // The second call is skipped when the first fails, so errno belongs to the call that failed. It
  // must be read before anything else can change it.
  if (stat(file.c_str(), &info) != 0 || chmod(file.c_str(), 0755) != 0) {
    return error::fail(error::AppError::from_io(std::error_code(errno, std::system_category())));
  }
  return {};
}

std::string normalize_output(std::string_view bytes) {
  // Decoding comes first, so trimming sees valid UTF-8. The decoded temporary lives until the end
  // of this statement, long enough for the result to be copied out.
  return std::string(support::trim_unicode(support::lossy_utf8(bytes)));
}

error::Result<support::SpawnOptions> prepare_gcloud_command(const fs::path& data_root) {
  const fs::path gcloud = gcloud_bin(data_root);
  if (!support::is_existing_file(gcloud)) {
    return error::fail(error::AppError::gcloud("未找到 gcloud: " + support::path_text(gcloud)));
  }
  const fs::path python = python_bin(data_root);
  if (!support::is_existing_file(python)) {
    return error::fail(error::AppError::conda("未找到 Python 沙箱: " + support::path_text(python)));
  }
  const fs::path config = gcloud_config_dir(data_root);
  std::error_code ec;
  // A folder that already exists is no error, so this can run before every command. It comes after
  // both checks, so a missing tool leaves no new folder behind.
  fs::create_directories(config, ec);
  if (ec) return error::fail(error::AppError::from_io(ec));
  support::SpawnOptions command;
  command.program = gcloud;
  command.envs = {{"CLOUDSDK_CONFIG", support::path_text(config)}, {"CLOUDSDK_PYTHON", support::path_text(python)}};
  command.removed_envs = users_gcloud_settings();
  return command;
}

}  // namespace tessellar::toolchain
