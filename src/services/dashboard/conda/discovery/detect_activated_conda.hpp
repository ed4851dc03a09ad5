#pragma once

// Which conda environment is active on a volume. Four sources in order, the first naming an
// existing environment wins: CONDA_PREFIX of the process, CONDA_DEFAULT_ENV (else
// MAMBA_DEFAULT_ENV), the settings' default environment, and the first line of the volume's
// activation marker .active_env. Keeps no state; blocks while it asks the disk utility.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "error/app_error.hpp"
#include "support/json_codec.hpp"

namespace tessellar::conda {

struct DetectActivatedCondaArgs {
  std::string volume_name;
};

struct ActivatedCondaResult {
  std::string volume_name;  // trimmed
  bool is_activated = false;
  std::optional<std::string> env_name;
  std::optional<std::string> prefix;
  // "conda_prefix", "conda_default_env", "settings", "active_env_file" or "none".
  std::string source;
};

// The variable's value, trimmed; nothing when it is unset, not valid UTF-8 or blank.
std::optional<std::string> env_nonempty(const char* variable);

// "base" unless the prefix's parent folder is named "envs": then its own name.
std::string infer_env_name_from_prefix(const std::filesystem::path& prefix);

// The first candidate folder for the name that holds conda-meta: CONDA_PREFIX when it names
// the same environment and lies on the volume, the data root's envs/<name>, for "base" and
// "tessellar" the data root's and the data directory's env, then each non-boot mount's
// Tessellar/envs/<name> (and Tessellar/env for "base").
std::optional<std::filesystem::path> resolve_named_env_on_volume(std::string_view name,
                                                                 const std::filesystem::path& data_root,
                                                                 const std::vector<std::filesystem::path>& mounts);

// The detection on the volume (blank name: Conda "卷名称不能为空"); the mount and data-root
// lookups' errors pass through.
error::Result<ActivatedCondaResult> detect_activated_conda_on_volume(std::string_view volume_name,
                                                                     std::string_view default_environment);

}  // namespace tessellar::conda

// {"volumeName": ...}, or an array of that one string.
TESSELLAR_JSON_CODEC(tessellar::conda::DetectActivatedCondaArgs);
TESSELLAR_JSON_CODEC(tessellar::conda::ActivatedCondaResult);
