/*
 * Turns one environment prefix into a full description: its name, interpreter, packages, reverse
 * dependencies, size, times and history. The conda records are read first, then a placeholder and
 * the pip-installed distributions are added, and only the finished, sorted list is used to work
 * out which package requires which. A missing conda-meta folder or interpreter is an error,
 * whereas an unparsable record or history merely leaves its part out. Several prefixes can be
 * scanned in parallel, each with its own result.
 */
#include "services/dashboard/conda/discovery/env_prefix_scan.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "services/dashboard/conda/catalogue/pip_sandbox.hpp"
#include "services/dashboard/conda/discovery/scan_utils.hpp"
#include "services/dashboard/cuda/remove_pytorch.hpp"
#include "support/dir_entries.hpp"
#include "support/file_read.hpp"
#include "support/json_record.hpp"
#include "support/parallel.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

// requested_specs has no field here: the scan fills it for callers in the program, but it does not
// reach the JSON.
TESSELLAR_JSON_RECORD(tessellar::conda::CondaEnvironmentInfo, field("name", &R::name),
                      field("pythonPath", &R::python_path), field("pythonVersion", &R::python_version),
                      field("packageCount", &R::package_count), field("locationKind", &R::location_kind),
                      field("isBase", &R::is_base), field("diskUsageBytes", &R::disk_usage_bytes),
                      field("createdAt", &R::created_at), field("lastUsedAt", &R::last_used_at),
                      field("packages", &R::packages), field("historyTransactions", &R::history_transactions));

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

struct CondaRecords {
  std::vector<CondaPackageInfo> packages;
  // The version of the first record file named python-*.json whose package is "python".
  std::optional<std::string> python_version;
  std::vector<RequestedSpec> requested_specs;  // in record file-name order
};

// Every package record of conda-meta (files with the extension "json"), in listing order.
CondaRecords read_conda_records(const fs::path& meta) {
  CondaRecords records;
  std::vector<std::pair<std::string, RequestedSpec>> requests;
  (void)support::list_folder(support::open_folder(AT_FDCWD, meta.c_str()),
                             [&](int at, std::string_view name, support::EntryType) {
                               // The length test drops a file named just ".json", which has no
                               // stem.
                               if (name.size() <= 5 || !name.ends_with(".json")) return;
                               auto record = parse_package_record_at(at, name);
                               if (!record) return;
                               auto& package = record->package;
                               if (!records.python_version && package.name == "python" && !package.version.empty() &&
                                   support::lossy_utf8(name).starts_with("python-")) {
                                 records.python_version = package.version;
                               }
                               // The file name is kept beside the request as the sort key used
                               // below. This line and the version check come before the package is
                               // moved out of the record.
                               if (record->requested) requests.emplace_back(name, std::move(*record->requested));
                               records.packages.push_back(std::move(package));
                             });
  // Bytewise by file name, so that which of two requests of one name wins does not depend on
  // the file system.
  std::ranges::sort(requests, {}, &std::pair<std::string, RequestedSpec>::first);
  for (auto& [file, request] : requests) records.requested_specs.push_back(std::move(request));
  return records;
}

std::unordered_set<std::string> lower_case_names(const std::vector<CondaPackageInfo>& packages) {
  std::unordered_set<std::string> names;
  for (const auto& package : packages) names.insert(support::to_ascii_lower(package.name));
  return names;
}

// Names compare bytewise, so "PyYAML" sorts before "numpy". The stable sort keeps packages of
// equal name in their earlier order, which leaves conda records ahead of the PyPI entries appended
// after them.
void sort_by_name(std::vector<CondaPackageInfo>& packages) {
  std::stable_sort(packages.begin(), packages.end(),
                   [](const CondaPackageInfo& a, const CondaPackageInfo& b) { return a.name < b.name; });
}

// Stands for a pytorch whose package is gone while related ones remain, as judged by
// pytorch_feature_is_orphaned. No version is set; the build text marks the entry.
CondaPackageInfo pytorch_placeholder() {
  CondaPackageInfo placeholder;
  placeholder.name = "pytorch";
  placeholder.build = "incomplete";
  placeholder.channel = "pytorch";
  return placeholder;
}

// The package a dependency specification names: its text up to the first blank or
// version operator.
std::string_view dependency_name(std::string_view spec) {
  // "python>=3.8" is cut to "python", and "numpy 1.26.*" stays whole here and is cut at the blank
  // below. A specification that starts with a blank or an operator names nothing.
  const auto head = spec.substr(0, spec.find_first_of("!,<=>"));
  if (support::trim_unicode_start(head).size() != head.size()) return {};
  const auto pieces = support::split_unicode_white_space(head);
  return pieces.empty() ? std::string_view() : support::trim_unicode(pieces.front());
}

// Inverts the depends lists: if pandas and scipy both depend on numpy, numpy gets {pandas, scipy}.
// Names have to match exactly, including case. The map holds views into the packages' own strings,
// so the vector must not grow or be reordered while the map is in use.
void fill_required_by(std::vector<CondaPackageInfo>& packages) {
  std::unordered_map<std::string_view, std::vector<std::string_view>> dependents;
  for (const auto& package : packages) {
    for (const auto& spec : package.depends) {
      const auto name = dependency_name(spec);
      if (name.empty() || name == package.name) continue;
      dependents[name].push_back(package.name);
    }
  }
  std::vector<std::vector<std::string>> required_by(packages.size());
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const auto found = dependents.find(packages[i].name);
    if (found == dependents.end()) continue;
    auto names = found->second;
    std::sort(names.begin(), names.end());
    // Removes only neighbouring duplicates, hence the sort before it. A package that lists "numpy
    // >=1.21" and "numpy <2" is entered once.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    required_by[i].assign(names.begin(), names.end());
  }
  for (std::size_t i = 0; i < packages.size(); ++i) packages[i].required_by = std::move(required_by[i]);
}

// The fallback covers a python package whose record file is not named python-*.json. An empty
// version counts as unknown.
std::string python_version_of(const CondaRecords& records) {
  if (records.python_version) return *records.python_version;
  const auto python = std::find_if(records.packages.begin(), records.packages.end(),
                                   [](const CondaPackageInfo& package) { return package.name == "python"; });
  if (python == records.packages.end() || python->version.empty()) return "unknown";
  return python->version;
}

std::string_view location_kind_of(const fs::path& root) {
  // The sandbox test comes first, so a sandbox on a removable volume is reported as a sandbox.
  if (is_sandbox_path(root)) return kLocationSandbox;
  if (is_removable_path(root)) return kLocationRemovable;
  return kLocationLocal;
}

std::vector<CondaHistoryTransaction> read_history(const fs::path& meta) {
  const auto text = support::read_whole_file(meta / "history");
  // A history that is missing, unreadable or not UTF-8 gives an empty list and does not fail the
  // scan.
  if (!text || !support::is_valid_utf8(*text)) return {};
  return parse_conda_history(*text);
}

}  // namespace

error::Result<CondaEnvironmentInfo> scan_environment_prefix(const fs::path& prefix) {
  // Resolved first, so that the name, the location and the base test below rest on the real folder
  // and not on a link to it.
  const fs::path root = support::canonical_or_same(prefix);
  const fs::path meta = root / "conda-meta";
  if (!support::is_existing_directory(meta)) {
    return error::fail(error::AppError::conda(fmt::format("缺少 conda-meta 目录: {}", support::path_text(meta))));
  }

  CondaEnvironmentInfo environment;
  // /opt/miniconda3/envs/ml is the environment "ml", while /opt/miniconda3 is "base". Only the
  // direct parent's name decides.
  const bool in_envs = root.parent_path().filename() == "envs";
  const std::string folder_name = root.filename().string();
  environment.is_base = !in_envs;
  environment.name = in_envs && !folder_name.empty() && support::is_valid_utf8(folder_name) ? folder_name : "base";

  fs::path interpreter;
  for (const char* candidate : {"bin/python", "bin/python3"}) {
    if (support::is_existing_file(root / candidate)) {
      interpreter = root / candidate;
      break;
    }
  }
  if (interpreter.empty()) {
    return error::fail(error::AppError::conda(fmt::format("未找到 python 可执行文件: {}", support::path_text(root))));
  }

  CondaRecords records = read_conda_records(meta);
  // A reference into records, not a copy: whatever is added here is also seen by
  // python_version_of, until the list is moved out near the end.
  auto& packages = records.packages;
  if (cuda::pytorch_feature_is_orphaned(lower_case_names(packages))) {
    packages.push_back(pytorch_placeholder());
  }
  sort_by_name(packages);
  // The names are collected again so that the placeholder is among those handed over with the
  // root.
  for (auto& [name, version] : list_registry_pypi_dists(root, lower_case_names(packages))) {
    CondaPackageInfo pypi;
    pypi.name = std::move(name);
    pypi.version = std::move(version);
    pypi.channel = "pypi";
    packages.push_back(std::move(pypi));
  }
  sort_by_name(packages);
  // Has to follow the last insertion and sort, so that PyPI packages are included and the views
  // taken inside stay valid.
  fill_required_by(packages);

  const auto times = path_times(root);
  environment.python_path = support::path_text(interpreter);
  // Read before the packages are moved into the environment, because the fallback searches that
  // same list.
  environment.python_version = python_version_of(records);
  // Saturates at the 32-bit maximum, where a plain cast would wrap.
  environment.package_count =
      static_cast<std::uint32_t>(std::min<std::size_t>(packages.size(), std::numeric_limits<std::uint32_t>::max()));
  environment.location_kind = std::string(location_kind_of(root));
  environment.disk_usage_bytes = static_cast<double>(calculate_dir_size(root));
  environment.created_at = times.created_at;
  environment.last_used_at = times.modified_at;
  environment.packages = std::move(packages);
  environment.history_transactions = read_history(meta);
  environment.requested_specs = std::move(records.requested_specs);
  return environment;
}

// The results stand in the order of the prefixes, and a prefix that fails fills only its own slot
// with the error. The slots are allocated up front and each index writes one of them, so the
// workers need no lock; the vector must not be resized while they run.
std::vector<error::Result<CondaEnvironmentInfo>> scan_environment_prefixes(const std::vector<fs::path>& prefixes) {
  std::vector<error::Result<CondaEnvironmentInfo>> scanned(prefixes.size());
  support::parallel_for_each_index(prefixes.size(),
                                   [&](std::size_t i) { scanned[i] = scan_environment_prefix(prefixes[i]); });
  return scanned;
}

}  // namespace tessellar::conda

namespace tessellar::support {}  // namespace tessellar::support
