/*
 * Turns a name and an interpreter path into an environment folder that an operation may act on, or
 * a refusal. resolve_private_env_prefix infers the folder from the interpreter, compares its last
 * component with the name, examines the entry, resolves it and passes the result to the
 * operation's own folder check. It does not check that the interpreter really lies in that folder;
 * assert_python_belongs_to_prefix is a separate call for that. Create and Import have no existing
 * folder to check, so they panic where a wording or folder check is chosen.
 */
#include "services/dashboard/conda/environments/private_env_guard.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "logs/panic_hook.hpp"
#include "services/dashboard/conda/discovery/detect_hardware.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "support/file_write.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCondaMetaMissing = "目标缺少 conda-meta，不是有效 Conda 环境";
constexpr std::string_view kNotManaged = "越界操作：目标不在 Tessellar 可管理 envs 沙箱内";

// The texts in which the folder checks of deletion, activation and export differ.
struct PrefixWording {
  std::string_view link_root;
  std::string_view foreign_python;
};

constexpr PrefixWording kDeletePrefixWording{
    "拒绝删除符号链接形式的环境根目录",
    "pythonPath 不属于该私有环境，已拒绝删除（防止误删同名系统环境）",
};

constexpr PrefixWording kActivatePrefixWording{
    "拒绝激活符号链接形式的环境根目录",
    "pythonPath 不属于该私有环境，已拒绝激活",
};

constexpr PrefixWording kExportPrefixWording{
    "拒绝导出符号链接形式的环境根目录",
    "pythonPath 不属于该私有环境，已拒绝导出",
};

// Must not return: the callers have no return value after their switch and rely on this call to
// end them.
[[noreturn]] void no_existing_environment() {
  logs::panic("creation and import name no existing environment to check");
}

const PrefixWording& prefix_wording(EnvOperation operation) {
  switch (operation) {
    case EnvOperation::Delete: return kDeletePrefixWording;
    case EnvOperation::Activate: return kActivatePrefixWording;
    case EnvOperation::Export: return kExportPrefixWording;
    case EnvOperation::Create:
    case EnvOperation::Import: break;
  }
  no_existing_environment();
}

using error::refuse_conda;

std::string errno_text() { return std::error_code(errno, std::system_category()).message(); }

// The last component as UTF-8, empty when there is none or it is not UTF-8.
std::string utf8_name(const fs::path& path) {
  // A trailing slash leaves the filename empty, so one parent step drops it: "/d/envs/demo/" still
  // gives "demo".
  const fs::path own = path.has_filename() ? path : path.parent_path();
  if (!own.has_relative_path()) return {};
  std::string name = own.filename().string();
  return support::is_valid_utf8(name) ? name : std::string();
}

// The application's own base environment: env in the boot data root, canonical where it can be.
fs::path base_environment() {
  // Resolved twice because the data root and the env folder inside it may each be a link.
  return support::canonical_or_same(support::canonical_or_same(toolchain::tessellar_data_dir()) / "env");
}

bool in_base_environment(const fs::path& path) {
  const fs::path base = base_environment();
  // paths_equal also catches another spelling of the base folder itself. For a path below it only
  // components are compared, so the caller should pass a canonical path.
  return paths_equal(path, base) || path_starts_with(path, base);
}

bool holds_conda_meta(const fs::path& prefix) { return support::is_existing_directory(prefix / "conda-meta"); }

// The data root is the boot volume's, or that of a volume whose disk is present now.
bool is_present_data_root(const fs::path& data_root) {
  // Tested first, so the disks are scanned only for another root. If that scan fails, the root
  // counts as absent and the deletion is refused.
  if (paths_equal(data_root, toolchain::tessellar_data_dir())) return true;
  const auto scanned = scan_disks();
  if (!scanned) return false;
  return std::ranges::any_of(scanned->disks, [&](const DiskInfo& disk) {
    // A disk for which no data root can be resolved is passed over and does not fail the whole
    // search.
    const auto root = resolve_volume_tessellar_dir_for_disk(disk);
    return root && paths_equal(*root, data_root);
  });
}

// The export's folder check: a managed private environment folder.
error::Result<void> assert_is_exportable_env(const fs::path& prefix) {
  if (!is_managed_user_env_prefix(prefix)) return refuse_conda("仅允许导出 Tessellar 私有沙箱 envs/ 下的用户环境");
  return {};
}

// The folder check each operation makes of the canonical environment folder.
error::Result<void> check_env_folder(const fs::path& canonical, EnvOperation operation) {
  switch (operation) {
    case EnvOperation::Delete: return assert_path_is_deletable_private_env(canonical);
    case EnvOperation::Activate: return assert_is_private_user_env(canonical);
    case EnvOperation::Export: return assert_is_exportable_env(canonical);
    case EnvOperation::Create:
    case EnvOperation::Import: break;
  }
  no_existing_environment();
}

}  // namespace

error::Result<fs::path> resolve_private_env_prefix(std::string_view name, std::string_view python,
                                                   EnvOperation operation) {
  const auto argument = support::absolute_path_argument(python);
  if (!argument) return refuse_conda("pythonPath 必须是绝对路径");
  const fs::path& interpreter = *argument;
  auto inferred = infer_env_prefix_from_python(interpreter);
  if (!inferred) return error::fail(std::move(inferred.error()));
  // This is still the spelling the request gave, with links unresolved, so the link test below can
  // see them.
  const fs::path prefix = std::move(*inferred);
  const std::string shown = support::path_text(prefix);
  // "/d/envs/demo/bin/python" fits only the name "demo". A folder name that is not UTF-8 reads as
  // empty and so fits no real name.
  if (utf8_name(prefix) != name)
    return refuse_conda(fmt::format("环境名与路径不一致：期望 '{}'，路径为 {}", name, shown));

  struct stat followed {};
  // stat follows links, so an absent folder or a dangling link ends here. The lstat below then
  // sees the entry itself; stat alone would report a link to a folder as a folder.
  if (stat(prefix.c_str(), &followed) != 0) return refuse_conda(fmt::format("私有环境不存在: {}", name));
  struct stat own {};
  if (lstat(prefix.c_str(), &own) != 0) return refuse_conda(fmt::format("无法读取环境 {}: {}", shown, errno_text()));
  if (S_ISLNK(own.st_mode)) return refuse_conda(std::string(prefix_wording(operation).link_root));
  if (!S_ISDIR(own.st_mode)) return refuse_conda(fmt::format("目标不是环境目录: {}", shown));

  auto folder = data_root_env_folder(prefix);
  if (!folder) return folder;
  // The check runs on the resolved folder, and that same folder is returned, so callers should go
  // on with it and not with their own spelling.
  if (auto checked = check_env_folder(*folder, operation); !checked) return error::fail(std::move(checked.error()));
  return folder;
}

// Gives the canonical folder, except where the data root's envs is itself an accepted link; then
// the path keeps the data root in front. With /d/envs linking to /big/envs, the prefix
// /d/envs/demo resolves to /big/envs/demo but is returned as /d/envs/demo. Later checks step up
// from the folder to its data root, and from /big/envs/demo they would arrive at /big.
error::Result<fs::path> data_root_env_folder(const fs::path& prefix) {
  std::error_code ec;
  fs::path canonical = fs::canonical(prefix, ec);
  if (ec) return refuse_conda(fmt::format("无法解析环境路径 {}: {}", support::path_text(prefix), ec.message()));
  const auto envs = parent_folder(prefix);
  if (!envs || utf8_name(*envs) != "envs" || !support::is_own_link_to_own_folder(*envs)) return canonical;
  const fs::path data_root = fs::canonical(envs->parent_path(), ec);
  if (ec) return canonical;
  const fs::path moved = fs::canonical(*envs, ec);
  // If the environment entry is itself a link leading elsewhere, its real parent is not the envs
  // target, and the plain canonical path is returned.
  if (ec || moved != canonical.parent_path()) return canonical;
  return data_root / "envs" / canonical.filename();
}

// Works on the path text alone and follows no link, so a bin/python that links to another file
// still names its own environment. "/d/envs/demo/bin/python" and "/d/envs/demo/python" both give
// "/d/envs/demo".
error::Result<fs::path> infer_env_prefix_from_python(const fs::path& python) {
  const auto folder = parent_folder(python);
  if (!folder) return refuse_conda("无法从 pythonPath 解析环境目录");
  // Lowered before comparing, so "Scripts" and "scripts" are both stepped over.
  if (const auto lowered = support::to_ascii_lower(utf8_name(*folder)); lowered != "bin" && lowered != "scripts") {
    return *folder;
  }
  auto above = parent_folder(*folder);
  if (!above) return refuse_conda("无法从 pythonPath 解析环境目录");
  return std::move(*above);
}

error::Result<void> assert_python_belongs_to_prefix(std::string_view python, const fs::path& prefix,
                                                    EnvOperation operation) {
  const auto interpreter = support::absolute_path_argument(python);
  if (!interpreter) return refuse_conda("pythonPath 必须是绝对路径");
  // Resolving the interpreter is what exposes a bin/python that links out of the environment: its
  // target fails the prefix test below.
  const fs::path resolved = support::canonical_or_same(*interpreter);
  // The folder may be reached through its data root's envs link; the interpreter resolves past it.
  const fs::path real_prefix = support::canonical_or_same(prefix);
  if (!path_starts_with(resolved, real_prefix)) {
    return refuse_conda(std::string(prefix_wording(operation).foreign_python));
  }
  // Tested on the resolved path too, so a link from bin to a file elsewhere in the same
  // environment is also refused.
  if (!path_starts_with(resolved, real_prefix / "bin")) return refuse_conda("pythonPath 不在环境 bin/Scripts 目录内");
  return {};
}

// The order decides which message is shown: the root and the base environment are refused by name
// before the general managed-folder test. Each later step relies on the earlier ones, ending with
// the data root two levels up, "/d" for "/d/envs/demo".
error::Result<void> assert_path_is_deletable_private_env(const fs::path& path) {
  if (support::same_components(path, "/")) return refuse_conda("检测到破坏系统根目录的企图，操作已拦截");
  if (in_base_environment(path)) return refuse_conda("不能删除应用欢迎页内置 Python 沙箱");
  if (!is_managed_user_env_prefix(path)) return refuse_conda(std::string(kNotManaged));
  const auto parent = parent_folder(path);
  if (!parent) return refuse_conda("环境路径缺少父目录");
  // paths_equal resolves links, so this stops an entry that leads back to its own envs folder.
  if (paths_equal(path, *parent)) return refuse_conda("禁止删除整个 envs 根目录");
  // lstat, so a link put in the folder's place is not a directory here and is refused.
  struct stat own {};
  if (lstat(path.c_str(), &own) != 0) {
    return error::fail(error::AppError::io(fmt::format("读取环境元数据失败: {}", errno_text())));
  }
  if (!S_ISDIR(own.st_mode)) return refuse_conda(fmt::format("目标不是普通环境目录: {}", support::path_text(path)));
  // Only a real environment on a data root of this machine is deleted: a lookalike
  // Tessellar/envs/<name> folder elsewhere on disk, or one without conda-meta, is no environment.
  if (!holds_conda_meta(path)) return refuse_conda(std::string(kCondaMetaMissing));
  const auto data_root = parent_folder(*parent);
  if (!data_root || !is_present_data_root(*data_root)) return refuse_conda(std::string(kNotManaged));
  return {};
}

error::Result<void> assert_is_private_user_env(const fs::path& prefix) {
  if (!is_managed_user_env_prefix(prefix)) return refuse_conda("仅允许激活 Tessellar 私有目录下的用户环境");
  if (in_base_environment(prefix)) return refuse_conda("不能激活应用欢迎页内置 Python 沙箱");
  const auto parent = parent_folder(prefix);
  if (!parent) return refuse_conda("环境路径缺少 envs 父目录");
  // Admits only the first level: "/d/envs/a/b" has the parent "a" and is refused.
  if (utf8_name(*parent) != "envs") return refuse_conda("仅允许激活私有 envs 下的一级用户环境");
  if (!holds_conda_meta(prefix)) return refuse_conda(std::string(kCondaMetaMissing));
  return {};
}

// Equal components are enough even when nothing exists at the path. Otherwise both sides must
// resolve, so a path that cannot be resolved is unequal to a different spelling.
bool paths_equal(const fs::path& a, const fs::path& b) {
  if (support::same_components(a, b)) return true;
  std::error_code ec_a;
  std::error_code ec_b;
  const fs::path canonical_a = fs::canonical(a, ec_a);
  const fs::path canonical_b = fs::canonical(b, ec_b);
  return !ec_a && !ec_b && support::same_components(canonical_a, canonical_b);
}

// Compares whole components, so "/d/envs/demo2" is not inside "/d/envs/demo"; a folder does start
// with itself. No link is resolved here, which is left to the caller.
bool path_starts_with(const fs::path& path, const fs::path& folder) {
  const auto components = support::path_components(path);
  const auto leading = support::path_components(folder);
  // The size test must come first, since std::equal would otherwise read past the end of the
  // shorter path.
  return leading.size() <= components.size() && std::equal(leading.begin(), leading.end(), components.begin());
}

// "/d/envs" and "/d/envs/" both give "/d", and "/" gives nothing. A single relative component such
// as "demo" gives an empty path, not nullopt.
std::optional<fs::path> parent_folder(const fs::path& path) {
  const fs::path own = path.has_filename() ? path : path.parent_path();
  if (!own.has_relative_path()) return std::nullopt;
  return own.parent_path();
}

// Takes two steps up the text and checks neither folder names nor the disk: "/d/envs/demo" gives
// "/d". For "/demo" the first step reaches "/", which has no parent, so the second refusal
// applies.
error::Result<fs::path> tessellar_data_root_for_env_prefix(const fs::path& prefix) {
  const auto envs = parent_folder(prefix);
  if (!envs) return refuse_conda("环境路径缺少 envs 父目录");
  auto data_root = parent_folder(*envs);
  if (!data_root) return refuse_conda("环境路径缺少 Tessellar 数据根");
  return std::move(*data_root);
}

}  // namespace tessellar::conda
