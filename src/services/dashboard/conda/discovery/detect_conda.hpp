#pragma once

// Conda installation discovery on one volume: a bounded walk of the volume's mounts for conda
// roots (folders holding conda-meta), the application's own data roots first, and the deep
// scan of every environment of every installation. Also tells whether any conda, mamba or
// micromamba executable lies on the volume. Blocks on the file system throughout.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "services/dashboard/conda/discovery/env_prefix_scan.hpp"
#include "support/json_codec.hpp"

namespace tessellar::conda {

// The volume a scan command names: its display name from the disk list.
struct ScanCondaArgs {
  std::string volume_name;
};

// One conda installation: a data root or a conda root the walk found.
struct CondaInstallationInfo {
  std::string root;
  std::string conda_version;  // "micromamba" for a data root
  bool on_removable_media = false;
  std::vector<CondaEnvironmentInfo> environments;  // never empty
};

struct CondaScanResult {
  std::string volume_name;  // trimmed
  std::vector<std::string> mount_paths;
  // The data directory's installation, then the mounts' data roots, then the walk's roots.
  std::vector<CondaInstallationInfo> installations;
  std::uint32_t total_envs = 0;
  bool is_exe = false;  // a conda, mamba or micromamba executable was seen
  bool is_env = false;  // total_envs is not 0
};

// Resolves the volume's mount points, then scan_conda_on_mounts. A blank name is Conda
// "卷名称不能为空"; the mount lookup's errors pass through.
error::Result<CondaScanResult> scan_conda_on_volume(std::string_view volume_name);

// The scan of a volume (name already trimmed) mounted at these paths. Fails only when the
// environment count passes the 32-bit range.
error::Result<CondaScanResult> scan_conda_on_mounts(std::string_view volume_name,
                                                    const std::vector<std::filesystem::path>& mounts);

// Whether a folder name looks like a conda distribution (miniconda, anaconda, mambaforge,
// miniforge, mamba, micromamba and their "-" variants), ignoring ASCII case.
bool looks_like_conda_distro_dir(std::string_view name);

// A regular file conda, mamba or micromamba in the folder's bin, condabin, Scripts or
// Library/bin, or in the folder itself.
bool conda_root_has_tool_executable(const std::filesystem::path& folder);

// A regular file micromamba, mamba or conda in the data root's mamba/bin.
bool sandbox_has_conda_executable(const std::filesystem::path& data_root);

}  // namespace tessellar::conda

// {"volumeName": ...}, or an array of that one string.
TESSELLAR_JSON_CODEC(tessellar::conda::ScanCondaArgs);
TESSELLAR_JSON_CODEC(tessellar::conda::CondaInstallationInfo);
TESSELLAR_JSON_CODEC(tessellar::conda::CondaScanResult);
