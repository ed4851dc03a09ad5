#pragma once

// The scan cache: the last scan result of every volume, kept in the database so that a volume
// shows at once, with each environment's change fingerprint for the revalidation. Scan epochs
// let only the newest scan of a volume write: a scan that finishes late never overwrites a
// newer result.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/conda/conda_scan_cache.hpp"
#include "db/db_state.hpp"
#include "error/app_error.hpp"
#include "services/dashboard/conda/discovery/detect_conda.hpp"
#include "services/dashboard/conda/discovery/env_fingerprint.hpp"
#include "support/json_codec.hpp"

namespace tessellar::conda {

// The revision of every row this scanner writes; the revalidation trusts no other.
inline constexpr std::int32_t kScannerRevision = 1;

// The scan epochs of every volume, keyed by its name trimmed and lower-cased. Thread-safe.
class VolumeScanEpochs {
 public:
  // Begins a new epoch for the volume and answers it; the first is 1.
  std::uint64_t begin(std::string_view volume_name);
  // Whether the epoch is still the volume's newest (a volume never begun is at 0).
  bool is_current(std::string_view volume_name, std::uint64_t epoch) const;
  // Begins a new epoch for every volume begun so far.
  void supersede_all();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::uint64_t> by_volume_;
};

// The epochs of this process's scans.
std::uint64_t begin_volume_scan(std::string_view volume_name);
bool epoch_is_current(std::string_view volume_name, std::uint64_t epoch);
// An environment left its folder: what any scan read before may still hold it, so no scan begun
// so far writes any more.
void supersede_volume_scans();

// The path canonicalised when it exists (else unchanged), as text: the key of a cached prefix.
std::string prefix_key(const std::filesystem::path& path);
// The path canonicalised when possible (else unchanged), as text.
std::string mount_key(const std::filesystem::path& path);

// One environment's cache row. An empty conda version is stored as "unknown".
db::conda::EnvCacheRow row_from_scan(std::string_view volume_name, std::string_view installation_root,
                                     std::string_view conda_version, const std::filesystem::path& prefix,
                                     const CondaEnvironmentInfo& environment, const EnvFingerprint& fingerprint);

// The write of a full scan: the volume row (canonical mount paths and installation roots) and
// a row per environment, the prefix taken from its interpreter's folder.
db::conda::VolumeCacheWrite write_from_scan(const CondaScanResult& result);

// The environment of a row; a missing or unreadable detail gives empty package and history lists.
CondaEnvironmentInfo env_from_row(const db::conda::EnvCacheRow& row);

// Whether the row's detail document is missing or readable.
bool has_readable_detail(const db::conda::EnvCacheRow& row);

// The cached result: installations by root (bytewise), environments by name and interpreter.
CondaScanResult result_from_parts(const db::conda::VolumeCacheMeta& meta,
                                  const std::vector<db::conda::EnvCacheRow>& rows);

// The same of the rows pointed at.
CondaScanResult result_from_parts(const db::conda::VolumeCacheMeta& meta,
                                  const std::vector<const db::conda::EnvCacheRow*>& rows);

// What one read of a volume's cache gives; no environment rows without a volume row.
struct CacheSnapshot {
  std::string volume_name;  // trimmed
  std::vector<db::conda::EnvCacheRow> envs;
  std::optional<db::conda::VolumeCacheMeta> meta;
};
error::Result<CacheSnapshot> load_snapshot(db::Connection& conn, std::string_view volume_name);

// Replaces the volume's rows in one deferred transaction, only while the epoch is current (tested
// before and after the write): true when written, false when the epoch moved on.
error::Result<bool> replace_volume_if_current(db::Connection& conn, const db::conda::VolumeCacheWrite& write,
                                              std::uint64_t epoch);

// replace_volume_if_current with write_from_scan of the result.
error::Result<bool> persist_full_scan_conn(db::Connection& conn, const CondaScanResult& result, std::uint64_t epoch);

// The answer of a cache read. A volume that is not mounted can still be a hit: its rows stay.
struct CondaCacheLoad {
  bool hit = false;
  bool volume_mounted = false;
  std::optional<CondaScanResult> result;  // present exactly on a hit
};

// Reads the volume's cache through `state` and whether the volume is mounted; writes nothing.
error::Result<CondaCacheLoad> load_conda_scan_cache(const db::DbState& state, std::string_view volume_name);

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::CondaCacheLoad);
