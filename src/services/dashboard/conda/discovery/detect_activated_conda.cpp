/*
 * Works out which conda environment is active on a volume by turning hints into a folder that
 * exists there. detect_activated_conda_on_volume looks up the volume's mounts and data root, then
 * tries the hints in turn; one that leads to no folder with conda-meta falls through to the next.
 * CONDA_PREFIX is already a path, while the other hints are only names whose folder
 * resolve_named_env_on_volume has to find. Successful answers are built by hit, and finding
 * nothing is an ordinary result, not an error.
 */
#include "services/dashboard/conda/discovery/detect_activated_conda.hpp"

#include <cstdlib>

#include "logs/logger.hpp"
#include "services/dashboard/conda/discovery/detect_hardware.hpp"
#include "services/dashboard/conda/discovery/scan_utils.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "support/file_read.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "toolchain/toolchain_paths.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::DetectActivatedCondaArgs, field("volumeName", &R::volume_name));

TESSELLAR_JSON_RECORD(tessellar::conda::ActivatedCondaResult, field("volumeName", &R::volume_name),
                      field("isActivated", &R::is_activated), field("envName", &R::env_name),
                      field("prefix", &R::prefix), field("source", &R::source));

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDetectActivatedCondaLog = "detect_activated_conda";

// CONDA_PREFIX when it lies on the volume and holds conda-meta.
std::optional<std::string> activated_prefix_on(const std::vector<fs::path>& mounts) {
  // The variable describes the whole process, so its prefix can belong to another volume; without
  // the mount test that environment would be reported here as well.
  auto prefix = env_nonempty("CONDA_PREFIX");
  if (!prefix || !path_on_any_mount(*prefix, mounts) ||
      !support::is_existing_directory(fs::path(*prefix) / "conda-meta")) {
    return std::nullopt;
  }
  return prefix;
}

// The first line of the marker, without a carriage return before its line feed, trimmed.
std::optional<std::string> marker_env_name(const fs::path& data_root) {
  const auto text = support::read_whole_file(data_root / ".active_env");
  // The whole file must be valid UTF-8: a bad byte on a later line discards the name on the first
  // one too.
  if (!text || !support::is_valid_utf8(*text)) return std::nullopt;
  std::string_view line = std::string_view(*text).substr(0, text->find('\n'));
  // A line shorter than the text means that a line feed was found: for "ml\r\n" the text has 4
  // characters, the line "ml\r" has 3, and "ml" remains.
  if (line.size() < text->size() && line.ends_with('\r')) line.remove_suffix(1);
  const auto name = support::trim_unicode(line);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

ActivatedCondaResult hit(std::string_view volume_name, std::string name, const fs::path& prefix,
                         std::string_view source) {
  const std::string prefix_text = support::path_text(prefix);
  logs::info(kDetectActivatedCondaLog, "卷 {} 激活环境 name={} prefix={} source={}", volume_name, name, prefix_text,
             source);
  return {std::string(volume_name), true, std::move(name), prefix_text, std::string(source)};
}

}  // namespace

std::optional<std::string> env_nonempty(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || !support::is_valid_utf8(value)) return std::nullopt;
  const auto trimmed = support::trim_unicode(value);
  if (trimmed.empty()) return std::nullopt;
  // Copies the text, since trimmed still points into the process environment, which a later change
  // may overwrite.
  return std::string(trimmed);
}

// For example, /opt/miniconda3/envs/ml gives "ml" and /opt/miniconda3 gives "base". A path ending
// in "envs/" has an empty last part and also gives "base".
std::string infer_env_name_from_prefix(const fs::path& prefix) {
  if (prefix.parent_path().filename() != "envs") return "base";
  const std::string name = prefix.filename().string();
  return name.empty() || !support::is_valid_utf8(name) ? "base" : name;
}

// Collects the candidates in order of preference and only then tests them, so the order of the
// insertions decides which of two environments with the same name wins.
std::optional<fs::path> resolve_named_env_on_volume(std::string_view name, const fs::path& data_root,
                                                    const std::vector<fs::path>& mounts) {
  std::vector<fs::path> candidates;
  if (const auto activated = activated_prefix_on(mounts); activated && infer_env_name_from_prefix(*activated) == name) {
    candidates.emplace_back(*activated);
  }
  candidates.push_back(data_root / "envs" / name);
  // Both names lead to the env folder, where the sandbox keeps its base environment; a folder
  // envs/<name> still comes first.
  if (name == "base" || name == "tessellar") {
    candidates.push_back(data_root / "env");
    candidates.push_back(toolchain::tessellar_data_dir() / "env");
  }
  for (const auto& mount : mounts) {
    if (is_system_root_mount(mount)) continue;
    candidates.push_back(mount / kProductFolder / "envs" / name);
    if (name == "base") candidates.push_back(mount / kProductFolder / "env");
  }
  for (auto& candidate : candidates) {
    if (support::is_existing_directory(candidate / "conda-meta")) return std::move(candidate);
  }
  return std::nullopt;
}

error::Result<ActivatedCondaResult> detect_activated_conda_on_volume(std::string_view volume_name,
                                                                     std::string_view default_environment) {
  const auto volume = support::trim_unicode(volume_name);
  if (volume.empty()) return error::fail(error::AppError::conda("卷名称不能为空"));
  const auto mounts = resolve_volume_mount_points(volume);
  if (!mounts) return error::fail(mounts.error());
  const auto data_root = resolve_volume_tessellar_dir(volume);
  if (!data_root) return error::fail(data_root.error());
  logs::info(kDetectActivatedCondaLog, "探测卷 {} 上的激活环境 data_dir={}", volume, support::path_text(*data_root));

  // The prefix is settled here, so the name variables only label it and are not checked against
  // it; without them the folder supplies the name.
  if (const auto prefix = activated_prefix_on(*mounts)) {
    auto name = env_nonempty("CONDA_DEFAULT_ENV");
    if (!name) name = env_nonempty("MAMBA_DEFAULT_ENV");
    return hit(volume, name ? std::move(*name) : infer_env_name_from_prefix(*prefix), *prefix, "conda_prefix");
  }

  auto default_env = env_nonempty("CONDA_DEFAULT_ENV");
  if (!default_env) default_env = env_nonempty("MAMBA_DEFAULT_ENV");
  // A name that belongs to an environment on another volume resolves to nothing here and lets the
  // settings and the marker have their turn.
  if (default_env) {
    if (auto prefix = resolve_named_env_on_volume(*default_env, *data_root, *mounts)) {
      return hit(volume, std::move(*default_env), *prefix, "conda_default_env");
    }
  }

  if (const auto setting = support::trim_unicode(default_environment); !setting.empty()) {
    if (auto prefix = resolve_named_env_on_volume(setting, *data_root, *mounts)) {
      return hit(volume, std::string(setting), *prefix, "settings");
    }
  }

  if (auto marked = marker_env_name(*data_root)) {
    if (auto prefix = resolve_named_env_on_volume(*marked, *data_root, *mounts)) {
      return hit(volume, std::move(*marked), *prefix, "active_env_file");
    }
  }

  logs::info(kDetectActivatedCondaLog, "卷 {} 上未发现激活的 Conda 环境", volume);
  return ActivatedCondaResult{std::string(volume), false, std::nullopt, std::nullopt, "none"};
}

}  // namespace tessellar::conda

namespace tessellar::support {}  // namespace tessellar::support
