#pragma once

// The checks that a request names one of the user's private environments: a first-level folder
// of the envs folder of a data root, given by two factors, its name and the path of its
// interpreter. Deletion and activation run the same steps with wordings and folder checks of
// their own, and so does the export; the name itself is checked by env_name_rule.hpp. Everything here only looks at the
// file system (and the disks) and writes nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "services/dashboard/conda/environments/env_name_rule.hpp"

namespace tessellar::conda {

// The operations of these checks are the deletion, the activation and the export; the creation
// and the import name no existing environment (asking for their folder check is a programming
// error).

// The environment folder (as data_root_env_folder gives it) for a validated name and a trimmed
// interpreter path: the folder infer_env_prefix_from_python gives, named exactly as the
// environment, existing, not a link, and passing the operation's folder check
// (assert_path_is_deletable_private_env, assert_is_private_user_env, or for the export
// is_managed_user_env_prefix).
error::Result<std::filesystem::path> resolve_private_env_prefix(std::string_view name, std::string_view python,
                                                                EnvOperation operation);

// The environment folder as its data root reaches it: the canonical path, except that a data
// root's envs folder that is the user's own link to the user's own folder (moved to another disk,
// say) is kept as the data root's envs, followed only this once. An error when the path does not
// resolve.
error::Result<std::filesystem::path> data_root_env_folder(const std::filesystem::path& prefix);

// The interpreter's folder, or its parent when that folder is bin or Scripts (any letter case);
// Conda "无法从 pythonPath 解析环境目录" when a parent is missing.
error::Result<std::filesystem::path> infer_env_prefix_from_python(const std::filesystem::path& python);

// The interpreter (canonical when it resolves, else as written) lies in the folder's bin.
error::Result<void> assert_python_belongs_to_prefix(std::string_view python, const std::filesystem::path& prefix,
                                                    EnvOperation operation);

// The deletion's folder check: not the root, not in the base environment, a managed private
// environment folder, a real directory with conda-meta, on a data root that is the boot
// volume's or that of a volume present now (this one scans the disks). A failure to read the
// folder's own entry is Io, every other refusal Conda.
error::Result<void> assert_path_is_deletable_private_env(const std::filesystem::path& path);

// The activation's folder check: a managed private environment folder outside the base
// environment, directly in envs, with conda-meta.
error::Result<void> assert_is_private_user_env(const std::filesystem::path& prefix);

// Whether two paths name the same place: the same components, or the same canonical paths.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `path` is `folder` or lies inside it, compared whole component by component.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& folder);

// The folder containing `path` (a trailing separator ignored); none for a root or an empty path.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

// The data root of an environment folder, its parent's parent, from the path alone; Conda
// "环境路径缺少 envs 父目录" or "环境路径缺少 Tessellar 数据根" when a parent is missing.
error::Result<std::filesystem::path> tessellar_data_root_for_env_prefix(const std::filesystem::path& prefix);

}  // namespace tessellar::conda
