/*
 * Scans a volume's mounts for conda installations and lists the environments of each. A
 * depth-limited walk collects candidate roots in WalkState and notes whether a conda tool was
 * seen; the product's data folders are inspected next, and the remaining candidates last.
 * Discovered gathers the accepted installations and their total, and one set of prefix claims is
 * shared by the inspections. The order matters: the claims are built from the finished candidate
 * list, and the last pass leaves out roots inside sandboxes accepted before it. Folders that
 * cannot be inspected are logged and skipped rather than failing the scan.
 */
#include "services/dashboard/conda/discovery/detect_conda.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "services/dashboard/conda/discovery/detect_hardware.hpp"
#include "services/dashboard/conda/discovery/scan_exclusions.hpp"
#include "services/dashboard/conda/discovery/scan_utils.hpp"
#include "services/dashboard/conda/discovery/unique_prefixes.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "shell/platform/diskutil.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "toolchain/toolchain_paths.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::ScanCondaArgs, field("volumeName", &R::volume_name));

TESSELLAR_JSON_RECORD(tessellar::conda::CondaInstallationInfo, field("root", &R::root),
                      field("condaVersion", &R::conda_version), field("onRemovableMedia", &R::on_removable_media),
                      field("environments", &R::environments));

TESSELLAR_JSON_RECORD(tessellar::conda::CondaScanResult, field("volumeName", &R::volume_name),
                      field("mountPaths", &R::mount_paths), field("installations", &R::installations),
                      field("totalEnvs", &R::total_envs), field("isExe", &R::is_exe), field("isEnv", &R::is_env));

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDetectCondaLog = "tessellar_lib::services::dashboard::conda::detect_conda";
// Levels below a mount that the walk lists. The mount is listed at 5 and each level down takes one
// off, so a root at a/b/c/d/miniconda3 is still found, and one a level deeper is not.
constexpr std::uint32_t kWalkDepth = 5;

// A file's identity on the machine.
struct FileId {
  // Device and inode together identify a file however its path is spelled; an inode number alone
  // may repeat on another file system.
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// What a walk must not enter: the folder holding the other volumes' mount points, the file
// systems of other volumes (reached through a mount point or a link), and the folders that hold
// nothing of this user's (temporary folders, other people's homes).
struct WalkBounds {
  std::optional<FileId> volumes_root;
  std::unordered_set<dev_t> foreign_devices;
  std::vector<FileId> left_out;

  bool excludes(const struct stat& folder) const {
    // The caller's stat has followed links, so a link to an excluded folder is caught like the
    // folder itself. An unset volumes_root equals no folder.
    const FileId id{folder.st_dev, folder.st_ino};
    return volumes_root == id || foreign_devices.contains(folder.st_dev) ||
           std::find(left_out.begin(), left_out.end(), id) != left_out.end();
  }
};

WalkBounds walk_bounds(const std::vector<fs::path>& mounts) {
  WalkBounds bounds;
  struct stat st {};
  if (::stat(shell::platform::volumes_root().c_str(), &st) == 0) bounds.volumes_root = FileId{st.st_dev, st.st_ino};
  // The volume's own devices are collected before the others are judged, because its mounts may
  // also be among the machine's mount points; without this set the walk could be barred from the
  // very volume it scans.
  std::unordered_set<dev_t> own;
  for (const auto& mount : mounts) {
    if (::stat(mount.c_str(), &st) == 0) own.insert(st.st_dev);
  }
  for (const auto& mount : collect_macos_mount_points()) {
    if (::stat(mount.c_str(), &st) == 0 && !own.contains(st.st_dev)) bounds.foreign_devices.insert(st.st_dev);
  }
  for (const auto& folder : folders_left_out_of_scans()) {
    if (::stat(folder.c_str(), &st) == 0) bounds.left_out.push_back(FileId{st.st_dev, st.st_ino});
  }
  return bounds;
}

struct WalkState {
  WalkBounds bounds;
  std::vector<fs::path> candidates;
  // Canonical paths already in candidates, so a root reached both directly and through a link is
  // kept once.
  std::unordered_set<std::string> seen;
  // Goes from false to true and is never reset, which lets later steps skip their disk checks once
  // a tool is found.
  bool found_exe = false;
};

// Compared with exact case, unlike the next table: "Users" is skipped but "users" is walked. The
// names apply at every depth, not only at the top of a mount.
constexpr std::array<std::string_view, 11> kSkippedExactly{
    "dev",
    "sys",
    "proc",
    "Users",
    "System",
    "Library",
    "private",
    "Tessellar",
    "Applications",
    "node_modules",
    "System Volume Information",
};
constexpr std::array<std::string_view, 13> kSkippedAnyCase{
    "boot",
    "winsxs",
    "windows",
    "system32",
    "syswow64",
    "recovery",
    "perflogs",
    "config.msi",
    "windows.old",
    "windowsapps",
    "$winreagent",
    "$recycle.bin",
    "documents and settings",
};
// These folders are not skipped but searched narrowly: only children named like a conda
// distribution are looked at.
constexpr std::array<std::string_view, 3> kProgramFolders{"programdata", "program files", "program files (x86)"};
constexpr std::array<std::string_view, 6> kToolFileNames{"conda",     "mamba",     "micromamba",
                                                         "conda.exe", "mamba.exe", "micromamba.exe"};

template <std::size_t N>
bool any_ascii_case(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view candidate) { return support::equals_ignore_ascii_case(candidate, name); });
}

bool skipped_folder(std::string_view name) {
  // Calling front() on an empty view is undefined, so this test has to come first.
  if (name.empty()) return false;
  return name.front() == '.' ||
         std::find(kSkippedExactly.begin(), kSkippedExactly.end(), name) != kSkippedExactly.end() ||
         any_ascii_case(kSkippedAnyCase, name);
}

bool has_conda_meta(const fs::path& folder) { return support::is_existing_directory(folder / "conda-meta"); }

void push_unique_root(WalkState& state, const fs::path& path) {
  fs::path canonical = support::canonical_or_same(path);
  if (state.seen.insert(canonical.string()).second) state.candidates.push_back(std::move(canonical));
}

void push_conda_root(WalkState& state, const fs::path& root) {
  if (!state.found_exe && conda_root_has_tool_executable(root)) state.found_exe = true;
  push_unique_root(state, root);
}

// Calls `visit(path, name, stat)` for each entry of the folder whose metadata (links followed)
// can be read; a folder that cannot be listed visits nothing.
template <class Visit>
void for_each_entry(const fs::path& folder, Visit&& visit) {
  std::error_code ec;
  // The error_code overloads keep a failing directory from throwing. An error partway through ends
  // the loop, and what was visited before it stays visited.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    visit(it->path(), it->path().filename().string(), st);
  }
}

void scan_for_conda_roots(WalkState& state, const fs::path& folder, std::uint32_t depth);

// Used inside a program folder, where children with other names are passed over without being
// walked. It and scan_for_conda_roots call each other; the depth falls with each call, so the
// recursion ends even when links form a loop.
void scan_conda_named_children(WalkState& state, const fs::path& folder, std::uint32_t depth) {
  if (depth == 0) return;
  for_each_entry(folder, [&](const fs::path& path, const std::string& name, const struct stat& st) {
    // skipped_folder is not asked here, so ".miniconda3" is accepted inside a program folder while
    // the general walk passes it over.
    if (!S_ISDIR(st.st_mode) || !looks_like_conda_distro_dir(name) || state.bounds.excludes(st)) return;
    if (has_conda_meta(path)) {
      push_conda_root(state, path);
    } else {
      scan_for_conda_roots(state, path, depth - 1);
    }
  });
}

void scan_for_conda_roots(WalkState& state, const fs::path& folder, std::uint32_t depth) {
  if (depth == 0) return;
  for_each_entry(folder, [&](const fs::path& path, const std::string& name, const struct stat& st) {
    if (S_ISREG(st.st_mode)) {
      // A tool counts by its file name alone, in any folder the walk lists, even when no conda
      // root is near it.
      if (!state.found_exe && !name.empty() && any_ascii_case(kToolFileNames, name)) {
        state.found_exe = true;
        logs::debug(kDetectCondaLog, "发现 Conda 工具可执行文件: {}", support::path_text(path));
      }
      return;
    }
    // These tests come before the one for conda-meta, so a root that has a skipped name or lies on
    // another volume is not recorded.
    if (!S_ISDIR(st.st_mode) || skipped_folder(name) || state.bounds.excludes(st)) return;
    if (!name.empty() && any_ascii_case(kProgramFolders, name)) {
      scan_conda_named_children(state, path, depth - 1);
    } else if (has_conda_meta(path)) {
      // The walk does not descend into a root; inspect_walk_root later lists its envs folder, so
      // the environments stay grouped under their installation.
      push_conda_root(state, path);
    } else {
      // A folder named like a distribution but without conda-meta still sets found_exe when it
      // holds a tool, and the walk goes on below it.
      if (!state.found_exe && looks_like_conda_distro_dir(name) && conda_root_has_tool_executable(path)) {
        state.found_exe = true;
      }
      scan_for_conda_roots(state, path, depth - 1);
    }
  });
}

// The directories of a folder (links followed), in listing order.
std::vector<fs::path> child_folders(const fs::path& folder) {
  std::vector<fs::path> folders;
  for_each_entry(folder, [&](const fs::path& path, const std::string&, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) folders.push_back(path);
  });
  return folders;
}

// The version of the root's record named conda, "unknown" when there is none.
std::string walk_root_version(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root / "conda-meta", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The file name only narrows the choice: "conda-build-3.21.json" passes this filter as well,
    // and the test of the record's own name below rejects it.
    if (name.size() < 6 || !name.starts_with("conda-") || !name.ends_with(".json")) continue;
    const auto record = parse_package_json(it->path());
    if (record && record->name == "conda" && !record->version.empty()) return record->version;
  }
  return "unknown";
}

error::Result<CondaInstallationInfo> inspect_walk_root(const fs::path& root, PrefixClaims& claims) {
  if (!has_conda_meta(root)) return error::fail(error::AppError::conda("不是有效的 Conda 根目录"));
  CondaInstallationInfo installation;
  installation.conda_version = walk_root_version(root);
  installation.on_removable_media = is_removable_path(root);
  std::vector<fs::path> prefixes{root};
  for (auto& env : child_folders(root / "envs")) prefixes.push_back(std::move(env));
  // Only the prefixes that claim_prefixes returns are scanned, so from here on an index refers to
  // that list. The loop below relies on scanned holding one result per prefix in the same order.
  prefixes = claim_prefixes(claims, root, std::move(prefixes));
  auto scanned = scan_environment_prefixes(prefixes);
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    // A failed prefix is dropped without losing the others; even when the base fails, the named
    // environments can still make up the installation.
    if (scanned[i]) {
      installation.environments.push_back(std::move(*scanned[i]));
    } else if (prefixes[i] == root) {
      logs::debug(kDetectCondaLog, "跳过 base 环境 {}: {}", support::path_text(root),
                  error::display_text(scanned[i].error()));
    } else {
      logs::debug(kDetectCondaLog, "跳过 env {}: {}", support::path_text(prefixes[i]),
                  error::display_text(scanned[i].error()));
    }
  }
  // A root without a single readable environment is an error to the caller, which logs it and goes
  // on, so no empty installation reaches the result.
  if (installation.environments.empty()) {
    return error::fail(
        error::AppError::conda(fmt::format("未在 {} 下解析到有效 Conda 环境", support::path_text(root))));
  }
  installation.root = support::path_text(root);
  return installation;
}

// Lists a data folder, whose layout differs from an ordinary conda root: the base lives in env
// beside envs, not at the root itself.
error::Result<CondaInstallationInfo> inspect_sandbox_installation(const fs::path& data_root, PrefixClaims& claims) {
  // The base environment, then the others in path order; only folders holding conda-meta.
  const fs::path base = data_root / "env";
  std::vector<fs::path> prefixes;
  if (has_conda_meta(base)) prefixes.push_back(base);
  auto envs = child_folders(data_root / "envs");
  // Directory listings have no guaranteed order; sorting keeps the environments in the same order
  // from scan to scan.
  std::sort(envs.begin(), envs.end());
  for (auto& env : envs) {
    if (has_conda_meta(env)) prefixes.push_back(std::move(env));
  }
  prefixes = claim_prefixes(claims, data_root, std::move(prefixes));
  // Tested after claiming, since the base may be absent from the returned list; index 0 would then
  // be an ordinary environment that must keep its own name.
  const bool has_base = !prefixes.empty() && prefixes.front() == base;

  CondaInstallationInfo installation;
  auto scanned = scan_environment_prefixes(prefixes);
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    if (!scanned[i]) {
      logs::debug(kDetectCondaLog, "跳过沙箱环境 {}: {}", support::path_text(prefixes[i]),
                  error::display_text(scanned[i].error()));
      continue;
    }
    auto& environment = *scanned[i];
    // The base's folder is called env on disk, so its name is set to one that
    // resolve_named_env_on_volume also accepts for that folder.
    if (has_base && i == 0) {
      environment.name = "tessellar";
      environment.is_base = true;
    }
    environment.location_kind = std::string(kLocationSandbox);
    installation.environments.push_back(std::move(environment));
  }
  if (installation.environments.empty()) {
    return error::fail(
        error::AppError::conda(fmt::format("沙箱目录下未发现有效环境: {}", support::path_text(data_root))));
  }
  logs::info(kDetectCondaLog, "沙箱扫描完成: root={} envs={}", support::path_text(data_root),
             installation.environments.size());
  installation.root = support::path_text(data_root);
  // A fixed label, unlike in inspect_walk_root, which reads the version from a package record.
  installation.conda_version = "micromamba";
  installation.on_removable_media = is_removable_path(data_root);
  return installation;
}

// Whole values are printed without a fraction and others with six digits: 1536.0 becomes "1536"
// and 0.5 becomes "0.500000".
std::string plain_decimal(double value) {
  return std::floor(value) == value ? fmt::format("{:.0f}", value) : fmt::format("{:f}", value);
}

void log_installation_summary(const CondaInstallationInfo& installation) {
  logs::info(kDetectCondaLog, "发现 Conda 安装: root={}, version={}", installation.root, installation.conda_version);
  for (const auto& env : installation.environments) {
    logs::info(kDetectCondaLog, "  env={} python={} ({}) packages={} disk={} bytes", env.name, env.python_path,
               env.python_version, env.package_count, plain_decimal(env.disk_usage_bytes));
  }
}

// The scan's result as it grows.
struct Discovered {
  std::vector<CondaInstallationInfo> installations;
  std::uint32_t total_envs = 0;
  std::vector<fs::path> known_sandboxes;

  error::Result<void> accept(CondaInstallationInfo installation) {
    log_installation_summary(installation);
    const std::size_t count = installation.environments.size();
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (count > kMax) return error::fail(error::AppError::conda("环境数量超出上限"));
    // Subtracting instead of adding keeps the test itself from overflowing. With total_envs at
    // 4294967290 there is room for 5, so 5 more environments pass and 6 are refused before the
    // total or the list changes.
    if (count > kMax - total_envs) return error::fail(error::AppError::conda("环境数量溢出"));
    total_envs += static_cast<std::uint32_t>(count);
    installations.push_back(std::move(installation));
    return {};
  }

  error::Result<void> accept_sandbox(CondaInstallationInfo installation) {
    // Taken before installation is moved away below; the path is recorded only once accept has
    // succeeded.
    fs::path canonical = support::canonical_or_same(installation.root);
    if (auto accepted = accept(std::move(installation)); !accepted) return accepted;
    known_sandboxes.push_back(std::move(canonical));
    return {};
  }

  bool is_known_sandbox(const fs::path& folder) const {
    return std::any_of(known_sandboxes.begin(), known_sandboxes.end(),
                       [&](const fs::path& known) { return support::same_components(folder, known); });
  }

  bool lies_in_known_sandbox(const fs::path& folder) const {
    return std::any_of(known_sandboxes.begin(), known_sandboxes.end(),
                       [&](const fs::path& known) { return support::starts_with_components(folder, known); });
  }
};

// Every folder the scan takes as an installation: the data roots, then the walk's roots outside
// them (those inside are never listed on their own).
std::vector<fs::path> installation_roots(const fs::path* data_dir, const std::vector<fs::path>& mounts,
                                         const WalkState& walk) {
  std::vector<fs::path> data_roots;
  // Made canonical like the walk's candidates, so that the comparison by components below also
  // holds when the data directory is reached through a link.
  if (data_dir) data_roots.push_back(support::canonical_or_same(*data_dir));
  for (const auto& mount : mounts) {
    if (!is_system_root_mount(mount) && support::is_existing_directory(mount / kProductFolder))
      data_roots.push_back(support::canonical_or_same(mount / kProductFolder));
  }
  std::vector<fs::path> roots = data_roots;
  for (const auto& candidate : walk.candidates) {
    const bool inside_data_root = std::any_of(data_roots.begin(), data_roots.end(), [&](const fs::path& data_root) {
      return support::starts_with_components(candidate, data_root);
    });
    if (!inside_data_root) roots.push_back(candidate);
  }
  return roots;
}

}  // namespace

error::Result<CondaScanResult> scan_conda_on_volume(std::string_view volume_name) {
  const auto name = support::trim_unicode(volume_name);
  if (name.empty()) return error::fail(error::AppError::conda("卷名称不能为空"));
  auto mounts = resolve_volume_mount_points(name);
  if (!mounts) return error::fail(mounts.error());
  return scan_conda_on_mounts(name, *mounts);
}

error::Result<CondaScanResult> scan_conda_on_mounts(std::string_view volume_name, const std::vector<fs::path>& mounts) {
  logs::info(kDetectCondaLog, "正在扫描卷 {} 上的 Conda 环境", volume_name);
  WalkState walk{walk_bounds(mounts), {}, {}, false};
  // Every mount is walked before any inspection, because installation_roots needs the complete
  // candidate list; the shared seen set also removes duplicates across mounts.
  for (const auto& mount : mounts) scan_for_conda_roots(walk, mount, kWalkDepth);

  Discovered discovered;
  const fs::path data_dir = toolchain::tessellar_data_dir();
  const bool data_dir_on_volume = path_on_any_mount(data_dir, mounts);
  // A data directory on another volume is passed as null, so it adds no root to this scan's
  // claims.
  PrefixClaims claims = prefix_claims(installation_roots(data_dir_on_volume ? &data_dir : nullptr, mounts, walk));
  if (data_dir_on_volume) {
    // A tool in the sandbox counts even when the inspection below finds no environment.
    if (sandbox_has_conda_executable(data_dir)) walk.found_exe = true;
    if (auto installation = inspect_sandbox_installation(data_dir, claims)) {
      if (auto accepted = discovered.accept_sandbox(std::move(*installation)); !accepted)
        return error::fail(accepted.error());
    } else {
      logs::debug(kDetectCondaLog, "应用沙箱无可展示环境: {}", error::display_text(installation.error()));
    }
  }

  for (const auto& mount : mounts) {
    if (is_system_root_mount(mount)) continue;
    const fs::path folder = mount / kProductFolder;
    if (sandbox_has_conda_executable(folder)) walk.found_exe = true;
    // The data directory may be this very folder, already accepted above; comparing canonical
    // paths keeps it from being listed twice.
    if (!support::is_existing_directory(folder) || discovered.is_known_sandbox(support::canonical_or_same(folder)))
      continue;
    if (auto installation = inspect_sandbox_installation(folder, claims)) {
      if (auto accepted = discovered.accept_sandbox(std::move(*installation)); !accepted)
        return error::fail(accepted.error());
    } else {
      logs::debug(kDetectCondaLog, "卷沙箱 {} 无可展示环境: {}", support::path_text(folder),
                  error::display_text(installation.error()));
    }
  }

  for (const auto& candidate : walk.candidates) {
    const fs::path root = support::canonical_or_same(candidate);
    // An accepted sandbox is already listed with its environments, so a root found inside it must
    // not be counted again.
    if (discovered.lies_in_known_sandbox(root)) continue;
    if (!walk.found_exe && conda_root_has_tool_executable(root)) walk.found_exe = true;
    // A root that cannot be inspected is logged and passed over; only an environment count beyond
    // the limit ends the scan here.
    if (auto installation = inspect_walk_root(root, claims)) {
      if (auto accepted = discovered.accept(std::move(*installation)); !accepted) return error::fail(accepted.error());
    } else {
      logs::debug(kDetectCondaLog, "跳过无效 Conda 路径 {}: {}", support::path_text(root),
                  error::display_text(installation.error()));
    }
  }

  // Independent of found_exe: a volume with a tool but no readable environment gives is_exe true
  // and is_env false, and that is still a successful scan.
  const bool is_env = discovered.total_envs != 0;
  logs::info(kDetectCondaLog, "卷 {} 扫描完成: is_exe={} is_env={} total_envs={}", volume_name, walk.found_exe, is_env,
             discovered.total_envs);
  CondaScanResult result;
  result.volume_name = std::string(volume_name);
  for (const auto& mount : mounts) result.mount_paths.push_back(support::path_text(mount));
  result.installations = std::move(discovered.installations);
  result.total_envs = discovered.total_envs;
  result.is_exe = walk.found_exe;
  result.is_env = is_env;
  return result;
}

// The four names in the loop match anywhere, so "Miniconda3" and "old-anaconda" qualify. The names
// mamba and micromamba must stand alone or be followed by a hyphen: "mamba-1.5" qualifies and
// "mambatest" does not.
bool looks_like_conda_distro_dir(std::string_view name) {
  const std::string lower = support::to_ascii_lower(name);
  for (const std::string_view distro : {"miniconda", "anaconda", "mambaforge", "miniforge"}) {
    if (lower.find(distro) != std::string::npos) return true;
  }
  return lower == "mamba" || lower == "micromamba" || lower.starts_with("mamba-") || lower.starts_with("micromamba-");
}

bool conda_root_has_tool_executable(const fs::path& folder) {
  const std::array<fs::path, 5> places{folder / "bin", folder / "condabin", folder / "Scripts",
                                       folder / "Library" / "bin", folder};
  for (const auto& place : places) {
    for (const char* tool : {"conda", "mamba", "micromamba"}) {
      if (support::is_existing_file(place / tool)) return true;
    }
  }
  return false;
}

// A sandbox keeps its tool under mamba/bin, so the places that conda_root_has_tool_executable
// tries are not searched here.
bool sandbox_has_conda_executable(const fs::path& data_root) {
  const fs::path bin = data_root / "mamba" / "bin";
  for (const char* tool : {"micromamba", "mamba", "conda"}) {
    if (support::is_existing_file(bin / tool)) return true;
  }
  return false;
}

}  // namespace tessellar::conda

namespace tessellar::support {}  // namespace tessellar::support
