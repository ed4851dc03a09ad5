#pragma once

// The table layer of the conda scan cache: one row per scanned volume (conda_scan_volumes) and
// one per environment found (conda_env_cache). Volume names are trimmed and compared without
// regard to ASCII letter case.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace tessellar::db::conda {

// One volume row as read back.
struct VolumeCacheMeta {
  std::string volume_name;
  std::vector<std::string> mount_paths;
  bool is_exe = false;
  std::vector<std::string> roots;
  std::int32_t scanner_revision = 0;
};

// One environment row, the same record in both directions, fields in column order.
struct EnvCacheRow {
  std::string prefix;
  std::string volume_name;
  std::string installation_root;
  std::string conda_version;
  bool on_removable = false;
  std::string name;
  std::string python_path;
  std::string python_version;
  std::int64_t package_count = 0;
  std::string location_kind;
  bool is_base = false;
  double disk_usage_bytes = 0.0;
  std::string created_at;
  std::string last_used_at;
  // The change fingerprint of the environment.
  std::int64_t meta_file_count = 0;
  std::int64_t meta_mtime_ms = 0;
  std::int64_t history_len = 0;  // -1 when the history file is unreadable
  std::string history_hash;
  std::int64_t pip_dist_count = 0;
  std::int64_t pip_mtime_ms = 0;
  std::optional<std::string> detail_json;
  std::int32_t scanner_revision = 0;
};

// Everything written for one volume.
struct VolumeCacheWrite {
  std::string volume_name;
  std::vector<std::string> mount_paths;
  bool is_exe = false;
  std::vector<std::string> roots;
  std::int32_t scanner_revision = 0;
  std::vector<EnvCacheRow> envs;
};

// The volume's row, or none when it was never cached.
Result<std::optional<VolumeCacheMeta>> load_volume(Connection& conn, std::string_view volume_name);

// The volume's environment rows by installation root, name and prefix.
Result<std::vector<EnvCacheRow>> load_envs(Connection& conn, std::string_view volume_name);

// Replaces every cached row of the volume, inside the transaction its caller opened. A prefix
// named twice in one write keeps its first row.
Result<void> replace_volume(Connection& conn, const VolumeCacheWrite& write,
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Drops the cache of every volume not among the attached names; returns how many were dropped.
// Each removal commits on its own.
Result<std::uint64_t> prune_missing_volumes(Connection& conn, const std::vector<std::string>& attached_names);

}  // namespace tessellar::db::conda
