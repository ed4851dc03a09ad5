#pragma once

// The deep scan of one conda environment folder (its prefix): name, interpreter, every package
// with its reverse dependencies, the history, times, location kind and disk usage. It only
// reads, and blocks while it does.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "services/dashboard/conda/discovery/conda_meta.hpp"
#include "support/json_codec.hpp"

namespace tessellar::conda {

struct CondaEnvironmentInfo {
  std::string name;  // "base" unless the prefix's parent folder is named "envs"
  std::string python_path;
  std::string python_version;  // "unknown" without a python record
  std::uint32_t package_count = 0;
  std::string location_kind;  // kLocationSandbox, kLocationRemovable or kLocationLocal
  bool is_base = false;
  double disk_usage_bytes = 0.0;
  std::string created_at;                  // empty where the file system gives no creation time
  std::string last_used_at;                // the folder's modification time
  std::vector<CondaPackageInfo> packages;  // by name, bytewise; PyPI packages after conda's of a name
  std::vector<CondaHistoryTransaction> history_transactions;
  // The records' requests in file-name order, for the portable export; neither the bridge form
  // nor the scan cache carries them.
  std::vector<RequestedSpec> requested_specs;
};

// Scans the prefix (canonicalised first). Fails only with Conda "缺少 conda-meta 目录: {}" or
// "未找到 python 可执行文件: {}"; everything else unreadable is left out.
error::Result<CondaEnvironmentInfo> scan_environment_prefix(const std::filesystem::path& prefix);

// scan_environment_prefix of each prefix, several at a time; the results in the prefixes' order.
std::vector<error::Result<CondaEnvironmentInfo>> scan_environment_prefixes(
    const std::vector<std::filesystem::path>& prefixes);

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::CondaEnvironmentInfo);
