/*
 * Leads from a volume name or disk to its mounts, from those to the data root, and from there to a
 * micromamba ready to run. volume_toolchain drives the whole chain, and each step hands its error
 * on to the caller. The last function works the other way, judging from a prefix alone whether it
 * is a managed environment.
 */
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"

#include <system_error>

#include <fmt/format.h>

#include "shell/platform/diskutil.hpp"
#include "support/file_write.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

error::AppError blank_name() { return error::AppError::other("卷名称不能为空"); }

namespace fs = std::filesystem;

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

// The final component as UTF-8 text, or none when it is missing or not valid UTF-8.
std::optional<std::string> utf8_file_name(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || !support::is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace

bool is_system_root_mount(const fs::path& path) {
  if (support::same_components(path, "/")) return true;
  // Compared as text, so it needs no disk access and also holds for paths that cannot be
  // canonicalised.
  if (path.string().starts_with("/System/Volumes/")) return true;
  const auto canonical = canonical_or_none(path);
  return canonical && support::same_components(*canonical, "/");
}

error::Result<fs::path> tessellar_dir_from_mounts(const std::vector<fs::path>& mounts) {
  for (const auto& mount : mounts) {
    // All mounts are tried before any other rule, so the boot volume is recognised wherever "/"
    // stands in the list.
    if (is_system_root_mount(mount)) return toolchain::tessellar_data_dir();
  }
  if (mounts.empty()) return error::fail(error::AppError::conda("卷当前未挂载可用路径"));
  const std::string volumes_prefix = shell::platform::volumes_root().string() + "/";
  for (const auto& mount : mounts) {
    // With mounts /mnt/a and /Volumes/Data, the second wins and gives /Volumes/Data/Tessellar;
    // list order decides only among equals.
    if (mount.string().starts_with(volumes_prefix)) return mount / kProductFolder;
  }
  return mounts.front() / kProductFolder;
}

error::Result<fs::path> resolve_volume_tessellar_dir(std::string_view volume_name) {
  const auto name = support::trim_unicode(volume_name);
  // Checked here as well because resolve_volume_mount_points reports a blank name as a different
  // error kind, Other instead of Conda.
  if (name.empty()) return error::fail(error::AppError::conda("卷名称不能为空"));
  auto mounts = resolve_volume_mount_points(name);
  if (!mounts) return error::fail(mounts.error());
  return tessellar_dir_from_mounts(*mounts);
}

error::Result<fs::path> resolve_volume_tessellar_dir_for_disk(const DiskInfo& disk) {
  auto mounts = resolve_volume_mount_points_for_disk(disk);
  if (!mounts) return error::fail(mounts.error());
  return tessellar_dir_from_mounts(*mounts);
}

error::Result<std::vector<fs::path>> resolve_volume_mount_points(std::string_view volume_name) {
  const auto name = support::trim_unicode(volume_name);
  if (name.empty()) return error::fail(blank_name());
  auto scan = scan_disks();
  if (!scan) return error::fail(scan.error());
  for (const auto& disk : scan->disks) {
    if (disk.name == name) return resolve_volume_mount_points_for_disk(disk);
  }
  return error::fail(error::AppError::other(fmt::format("未找到名为 {} 的物理卷", name)));
}

error::Result<std::vector<fs::path>> resolve_volume_mount_points_for_disk(const DiskInfo& disk) {
  const auto name = support::trim_unicode(disk.name);
  if (name.empty()) return error::fail(blank_name());
  std::vector<fs::path> mounts;
  for (auto& mount : collect_macos_mount_points()) {
    const auto mapping = fetch_macos_volume_mapping(mount);
    // A mount without a mapping is skipped, so one failed lookup does not fail the volume.
    if (mapping && mapping->disk_id == disk.device_id) mounts.push_back(std::move(mount));
  }
  // Callers can rely on a successful result holding at least one mount.
  if (mounts.empty()) return error::fail(error::AppError::other(fmt::format("卷 {} 当前未挂载可用路径", name)));
  return mounts;
}

error::Result<fs::path> ensure_mamba_root(const fs::path& data_root) {
  const fs::path mamba = data_root / "mamba";
  std::error_code ec = support::create_folder_or_own_link(mamba);
  if (ec) {
    return error::fail(
        error::AppError::io(fmt::format("无法创建 mamba 根目录 {}: {}", support::path_text(mamba), ec.message())));
  }
  return mamba;
}

error::Result<fs::path> resolve_micromamba_for_data_dir(const fs::path& data_root) {
  if (auto own = toolchain::micromamba_bin(data_root); support::is_existing_file(own)) return own;
  // Falls back to the copy in the data directory, so a volume without its own micromamba can still
  // be served.
  if (auto boot = toolchain::micromamba_bin(toolchain::tessellar_data_dir()); support::is_existing_file(boot))
    return boot;
  return error::fail(error::AppError::conda("内置 micromamba 未就绪，请先完成欢迎页环境安装或在该卷安装工具链"));
}

error::Result<VolumeToolchain> data_root_toolchain(const fs::path& data_root, MambaRootFailure root_failure) {
  // Looked up before the root prefix is created, so a missing micromamba leaves no new mamba
  // folder behind.
  auto program = resolve_micromamba_for_data_dir(data_root);
  if (!program) return error::fail(std::move(program.error()));
  auto mamba_root = ensure_mamba_root(data_root);
  if (!mamba_root && root_failure == MambaRootFailure::Fails) return error::fail(std::move(mamba_root.error()));
  // Reached without a created folder only under Dropped; the path is then the one
  // ensure_mamba_root would have answered.
  const fs::path root = mamba_root ? *mamba_root : data_root / "mamba";
  return VolumeToolchain{data_root, std::move(*program), {{"MAMBA_ROOT_PREFIX", support::path_text(root)}}};
}

error::Result<VolumeToolchain> volume_toolchain(std::string_view volume_name, EnvsFolder envs_folder) {
  auto data_dir = resolve_volume_tessellar_dir(volume_name);
  if (!data_dir) return error::fail(std::move(data_dir.error()));
  // Runs before the micromamba lookup, so the envs folder may exist even when the preparation then
  // fails.
  if (envs_folder != EnvsFolder::Untouched) {
    const fs::path envs = *data_dir / "envs";
    if (const std::error_code ec = support::create_folder_or_own_link(envs)) {
      // Only the path in the message differs between the two creating modes; the folder created is
      // the same.
      const fs::path& shown = envs_folder == EnvsFolder::CreateNamingEnvs ? envs : *data_dir;
      return error::fail(error::AppError::io(
          fmt::format("无法在卷上创建 Tessellar/envs 目录 {}: {}", support::path_text(shown), ec.message())));
    }
  }
  return data_root_toolchain(*data_dir);
}

bool is_managed_user_env_prefix(const fs::path& prefix) {
  // A trailing separator leaves an empty file name: /x/envs/a/ becomes /x/envs/a, so that the
  // parent below is envs and not the environment itself.
  const fs::path own = prefix.has_filename() ? prefix : prefix.parent_path();
  // Turns away "/" and an empty path, which have no parent folder to judge.
  if (!own.has_relative_path()) return false;
  const fs::path parent = own.parent_path();
  // A missing or non-UTF-8 name gives no value, which also differs from "envs" and is rejected.
  if (utf8_file_name(parent) != "envs") return false;

  const fs::path data_envs = toolchain::tessellar_data_dir() / "envs";
  if (support::same_components(parent, data_envs)) return true;
  const auto canonical_parent = canonical_or_none(parent);
  const auto canonical_envs = canonical_or_none(data_envs);
  // Both must exist to be compared, otherwise two failed lookups would count as equal. This
  // catches a data directory reached through a link.
  if (canonical_parent && canonical_envs && *canonical_parent == *canonical_envs) return true;
  const auto product = utf8_file_name(parent.parent_path());
  // For /Volumes/Data/tessellar/envs/a the folder above envs is tessellar, which matches in spite
  // of its case.
  return product && support::equals_ignore_ascii_case(*product, kProductFolder);
}

}  // namespace tessellar::conda
