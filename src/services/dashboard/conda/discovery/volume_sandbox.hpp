#pragma once

// Where the system keeps its own files on each volume (the volume's data root): on the boot
// volume the application data directory, on any other volume the folder Tessellar at the
// volume's mount point. Below a data root: mamba (micromamba's root prefix, with
// mamba/bin/micromamba and mamba/pip-cache), envs/<name> (the private environments),
// envs/.import, env (the base environment), .active_env and .active_env.json, cache, tmp and
// tmp/purge; the boot volume's also holds google-cloud-sdk and gcloud-config.
//
// A volume's mount paths are found here too, from the disks and the mount list.
//
// Nothing here keeps state or takes a lock. The functions taking a volume ask the disk
// utility and block (run them on the worker pool); the others only look at paths, except
// ensure_mamba_root, which creates folders.

#include <filesystem>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "services/dashboard/conda/discovery/detect_hardware.hpp"
#include "support/child_process.hpp"

namespace tessellar::conda {

// The product folder's name on a volume.
inline constexpr std::string_view kProductFolder = "Tessellar";

// Whether the path is, or stands for, the boot volume's root: "/" by its components, a path
// under "/System/Volumes/", or a path that canonicalises to "/" (the volumes root's link to the
// boot volume).
bool is_system_root_mount(const std::filesystem::path& path);

// The data root of a volume mounted at these paths: the data directory when any of them is the
// boot volume's root, else Tessellar at the first mount under the volumes root (else at the
// first mount). An empty list is Conda "卷当前未挂载可用路径". Creates and checks nothing.
error::Result<std::filesystem::path> tessellar_dir_from_mounts(const std::vector<std::filesystem::path>& mounts);

// The mount paths of the first disk whose display name equals the trimmed name exactly.
error::Result<std::vector<std::filesystem::path>> resolve_volume_mount_points(std::string_view volume_name);

// The mount paths, in mount-list order, whose volume lies on this disk.
error::Result<std::vector<std::filesystem::path>> resolve_volume_mount_points_for_disk(const DiskInfo& disk);

// The data root of the volume with this display name (trimmed; blank is Conda
// "卷名称不能为空"); the mount lookup's errors pass through.
error::Result<std::filesystem::path> resolve_volume_tessellar_dir(std::string_view volume_name);

// The same for an already scanned disk, without a new scan.
error::Result<std::filesystem::path> resolve_volume_tessellar_dir_for_disk(const DiskInfo& disk);

// Creates <data root>/mamba with its missing parents (mode 0777 before the umask) and answers
// it; a failure is Io "无法创建 mamba 根目录 {}: {}".
error::Result<std::filesystem::path> ensure_mamba_root(const std::filesystem::path& data_root);

// The data root's own micromamba when it is a regular file, else the data directory's, else
// Conda "内置 micromamba 未就绪，请先完成欢迎页环境安装或在该卷安装工具链".
error::Result<std::filesystem::path> resolve_micromamba_for_data_dir(const std::filesystem::path& data_root);

// micromamba ready to run against one data root.
struct VolumeToolchain {
  std::filesystem::path data_dir;
  std::filesystem::path program;
  // MAMBA_ROOT_PREFIX, the root prefix of every micromamba run against the data root.
  support::EnvPairs env;
};

// What a preparation does about the data root's envs folder before it looks for micromamba:
// leaves it, or creates it, a failure being Io "无法在卷上创建 Tessellar/envs 目录 {}: {}" that
// names the envs folder (creation) or the data root (import).
enum class EnvsFolder { Untouched, CreateNamingEnvs, CreateNamingDataRoot };

// Whether a failure to create the root prefix fails the preparation, or is dropped and
// <data root>/mamba used all the same (the package search).
enum class MambaRootFailure { Fails, Dropped };

// resolve_micromamba_for_data_dir, then ensure_mamba_root for the data root.
error::Result<VolumeToolchain> data_root_toolchain(const std::filesystem::path& data_root,
                                                   MambaRootFailure root_failure = MambaRootFailure::Fails);

// The preparation of every environment operation on a volume: resolve_volume_tessellar_dir,
// the envs folder as asked, then data_root_toolchain. Blocks on the disk utility.
error::Result<VolumeToolchain> volume_toolchain(std::string_view volume_name,
                                                EnvsFolder envs_folder = EnvsFolder::Untouched);

// Whether the prefix is one of the system's private environments: its parent is named exactly
// "envs" and is either the data directory's envs folder (by components, or canonically) or
// lies in a folder named Tessellar in any ASCII letter case. Looks at nothing on disk but the
// canonical forms.
bool is_managed_user_env_prefix(const std::filesystem::path& prefix);

}  // namespace tessellar::conda
