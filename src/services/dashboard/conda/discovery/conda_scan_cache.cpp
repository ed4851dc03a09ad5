/*
 * Converts scan results to cache rows and back, and keeps an outdated scan from overwriting a
 * newer one. Writing flattens the installations into one row per environment, and reading groups
 * the rows by installation root again. A writer takes an epoch with begin_volume_scan before it
 * scans and hands it to replace_volume_if_current, which commits only if no later scan of that
 * volume has begun and no supersede_volume_scans call has come in between. The epochs live in
 * process memory, so they order only the scans of this process.
 */
#include "services/dashboard/conda/discovery/conda_scan_cache.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "services/dashboard/conda/discovery/detect_hardware.hpp"
#include "services/dashboard/conda/discovery/kept_env_details.hpp"
#include "services/dashboard/conda/discovery/scan_utils.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "support/json_record.hpp"
#include "support/parallel.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

TESSELLAR_JSON_RECORD(tessellar::conda::CondaCacheLoad, field("hit", &R::hit),
                      field("volumeMounted", &R::volume_mounted), field("result", &R::result));

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// The object is never destroyed, so a scan thread still running while the process exits finds a
// live mutex and map.
VolumeScanEpochs& process_epochs() {
  static VolumeScanEpochs& epochs = *new VolumeScanEpochs;
  return epochs;
}

// Names differing only in case or outer blanks share one epoch: " Data " and "data" are the same
// volume here.
std::string volume_key(std::string_view volume_name) {
  return support::to_unicode_lower(support::trim_unicode(volume_name));
}

// Tells whether the path can be looked up, not whether its contents may be read.
bool is_readable(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

// The environment folder of an interpreter: the folder above bin (or Scripts in any case),
// else the interpreter's own folder.
fs::path prefix_of_interpreter(const std::string& python_path) {
  fs::path interpreter(python_path);
  // Links are resolved only while the interpreter can be reached; on an unmounted volume the
  // stored spelling is used as it stands.
  if (is_readable(interpreter)) interpreter = support::canonical_or_same(interpreter);
  if (!interpreter.has_parent_path()) return interpreter;
  const fs::path parent = interpreter.parent_path();
  const std::string folder = parent.filename().string();
  // "/opt/conda/envs/ml/bin/python" gives "/opt/conda/envs/ml", whereas an interpreter directly in
  // "/opt/tool" gives "/opt/tool". A relative "bin/python" has nothing above bin, so "bin" itself
  // is returned.
  if (folder == "bin" || support::equals_ignore_ascii_case(folder, "Scripts")) {
    return parent.has_parent_path() ? parent.parent_path() : parent;
  }
  return parent;
}

// A row's environment without its detail document.
CondaEnvironmentInfo environment_fields(const db::conda::EnvCacheRow& row) {
  CondaEnvironmentInfo environment;
  environment.name = row.name;
  environment.python_path = row.python_path;
  environment.python_version = row.python_version;
  // The stored count is wider than the field it goes to; a negative or too large one becomes 0
  // instead of wrapping to a false number.
  const bool fits = row.package_count >= 0 && row.package_count <= std::numeric_limits<std::uint32_t>::max();
  environment.package_count = fits ? static_cast<std::uint32_t>(row.package_count) : 0;
  environment.location_kind = row.location_kind;
  environment.is_base = row.is_base;
  environment.disk_usage_bytes = row.disk_usage_bytes;
  environment.created_at = row.created_at;
  environment.last_used_at = row.last_used_at;
  return environment;
}

// Negative, infinite and NaN sizes are stored as 0.
double stored_size(double bytes) { return std::isfinite(bytes) && bytes >= 0.0 ? bytes : 0.0; }

// Stops at the maximum. Wrapping to 0 would let epochs handed out long ago become current again.
void advance_epoch(std::uint64_t& epoch) {
  if (epoch < std::numeric_limits<std::uint64_t>::max()) ++epoch;
}

}  // namespace

// Starting a scan also invalidates the epoch of any scan of the same volume still under way. A
// volume's first call creates its entry at 0 and returns 1.
std::uint64_t VolumeScanEpochs::begin(std::string_view volume_name) {
  std::lock_guard lock(mutex_);
  auto& epoch = by_volume_[volume_key(volume_name)];
  advance_epoch(epoch);
  return epoch;
}

bool VolumeScanEpochs::is_current(std::string_view volume_name, std::uint64_t epoch) const {
  std::lock_guard lock(mutex_);
  const auto found = by_volume_.find(volume_key(volume_name));
  // A volume that was never begun counts as epoch 0, so 0 is current for it until the first begin.
  return (found == by_volume_.end() ? 0 : found->second) == epoch;
}

// Advances the volumes already in the map, so each epoch handed out so far stops being current
// (short of the saturated maximum). Volumes without an entry have no scan to stop.
void VolumeScanEpochs::supersede_all() {
  std::lock_guard lock(mutex_);
  for (auto& [volume, epoch] : by_volume_) advance_epoch(epoch);
}

std::uint64_t begin_volume_scan(std::string_view volume_name) { return process_epochs().begin(volume_name); }

void supersede_volume_scans() { process_epochs().supersede_all(); }

bool epoch_is_current(std::string_view volume_name, std::uint64_t epoch) {
  return process_epochs().is_current(volume_name, epoch);
}

// Resolving links makes two spellings of one environment share a row key. A path that cannot be
// looked up keeps the spelling it has.
std::string prefix_key(const fs::path& path) {
  return support::path_text(is_readable(path) ? support::canonical_or_same(path) : path);
}

std::string mount_key(const fs::path& path) { return support::path_text(support::canonical_or_same(path)); }

// `installation_root` is stored as given, so callers should pass it in mount_key form, as
// write_from_scan does; rows are later grouped by comparing that text exactly.
db::conda::EnvCacheRow row_from_scan(std::string_view volume_name, std::string_view installation_root,
                                     std::string_view conda_version, const fs::path& prefix,
                                     const CondaEnvironmentInfo& environment, const EnvFingerprint& fingerprint) {
  return db::conda::EnvCacheRow{
      .prefix = prefix_key(prefix),
      .volume_name = std::string(support::trim_unicode(volume_name)),
      .installation_root = std::string(installation_root),
      .conda_version = conda_version.empty() ? "unknown" : std::string(conda_version),
      .on_removable = is_removable_path(prefix),
      .name = environment.name,
      .python_path = environment.python_path,
      .python_version = environment.python_version,
      .package_count = environment.package_count,
      .location_kind = environment.location_kind,
      .is_base = environment.is_base,
      .disk_usage_bytes = stored_size(environment.disk_usage_bytes),
      .created_at = environment.created_at,
      .last_used_at = environment.last_used_at,
      .meta_file_count = fingerprint.meta_file_count,
      .meta_mtime_ms = fingerprint.meta_mtime_ms,
      .history_len = fingerprint.history_len,
      .history_hash = fingerprint.history_hash,
      .pip_dist_count = fingerprint.pip_dist_count,
      .pip_mtime_ms = fingerprint.pip_mtime_ms,
      .detail_json = write_env_detail(environment.packages, environment.history_transactions),
      .scanner_revision = kScannerRevision,
  };
}

db::conda::VolumeCacheWrite write_from_scan(const CondaScanResult& result) {
  db::conda::VolumeCacheWrite write;
  write.volume_name = std::string(support::trim_unicode(result.volume_name));
  for (const auto& mount : result.mount_paths) write.mount_paths.push_back(mount_key(mount));
  write.is_exe = result.is_exe;
  write.scanner_revision = kScannerRevision;

  // Points into `result`, which outlives the list; only the resolved root is a copy.
  struct Member {
    const CondaInstallationInfo* installation;
    const CondaEnvironmentInfo* environment;
    std::string root;
  };
  std::vector<Member> members;
  for (const auto& installation : result.installations) {
    std::string root = mount_key(installation.root);
    // Two installations that resolve to the same root list it once, yet the environments of both
    // are kept.
    if (std::find(write.roots.begin(), write.roots.end(), root) == write.roots.end()) write.roots.push_back(root);
    for (const auto& environment : installation.environments) members.push_back({&installation, &environment, root});
  }
  // Each row takes a fingerprint and a detail document of its own: they are made several at a time.
  write.envs.resize(members.size());
  support::parallel_for_each_index(members.size(), [&](std::size_t i) {
    const auto& [installation, environment, root] = members[i];
    const fs::path prefix = prefix_of_interpreter(environment->python_path);
    // An environment whose fingerprint cannot be read is still written, with the default
    // fingerprint values.
    const auto fingerprint = read_fingerprint(prefix).value_or(EnvFingerprint{});
    write.envs[i] =
        row_from_scan(result.volume_name, root, installation->conda_version, prefix, *environment, fingerprint);
  });
  return write;
}

// A missing or unreadable detail document is no error here: the environment comes back with its
// own fields and empty lists. has_readable_detail tells the unreadable case apart.
CondaEnvironmentInfo env_from_row(const db::conda::EnvCacheRow& row) {
  CondaEnvironmentInfo environment = environment_fields(row);
  if (!row.detail_json) return environment;
  if (const auto detail = kept_env_detail(row.prefix, *row.detail_json)) {
    environment.packages = detail->packages;
    environment.history_transactions = detail->history_transactions;
  }
  return environment;
}

// A row without a document passes, as there is nothing in it that could fail to parse.
bool has_readable_detail(const db::conda::EnvCacheRow& row) {
  return !row.detail_json || kept_env_detail(row.prefix, *row.detail_json) != nullptr;
}

// The pointers refer to the caller's rows, which stay in place for the whole call.
CondaScanResult result_from_parts(const db::conda::VolumeCacheMeta& meta,
                                  const std::vector<db::conda::EnvCacheRow>& rows) {
  std::vector<const db::conda::EnvCacheRow*> pointed;
  pointed.reserve(rows.size());
  for (const auto& row : rows) pointed.push_back(&row);
  return result_from_parts(meta, pointed);
}

// Rebuilds the nested result from flat rows. The pointers must not be null, and the rows must stay
// alive and unchanged during the call, since the group keys are views of their text.
CondaScanResult result_from_parts(const db::conda::VolumeCacheMeta& meta,
                                  const std::vector<const db::conda::EnvCacheRow*>& rows) {
  // Each environment copies its package and history lists: they are made several at a time.
  std::vector<CondaEnvironmentInfo> environments(rows.size());
  support::parallel_for_each_index(rows.size(), [&](std::size_t i) { environments[i] = env_from_row(*rows[i]); });

  // The sorted map puts the installations in order of their root, whatever order the rows came in.
  std::map<std::string_view, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < rows.size(); ++i) groups[rows[i]->installation_root].push_back(i);

  CondaScanResult result;
  result.volume_name = meta.volume_name;
  result.mount_paths = meta.mount_paths;
  result.is_exe = meta.is_exe;
  for (const auto& [root, members] : groups) {
    CondaInstallationInfo installation;
    installation.root = std::string(root);
    // The first row speaks for the whole installation. A group is created by adding a row to it,
    // so front() always exists.
    installation.conda_version = rows[members.front()]->conda_version;
    installation.on_removable_media = rows[members.front()]->on_removable;
    // Each index sits in exactly one group, so moving the environment out is done once.
    for (const std::size_t i : members) installation.environments.push_back(std::move(environments[i]));
    std::stable_sort(installation.environments.begin(), installation.environments.end(),
                     [](const CondaEnvironmentInfo& a, const CondaEnvironmentInfo& b) {
                       // Environments sharing a name are ordered by interpreter path, which keeps
                       // the listing the same between loads.
                       return a.name != b.name ? a.name < b.name : a.python_path < b.python_path;
                     });
    result.installations.push_back(std::move(installation));
  }
  // Clamped to the field's range, so a huge row count cannot wrap to a small total.
  result.total_envs =
      static_cast<std::uint32_t>(std::min<std::size_t>(rows.size(), std::numeric_limits<std::uint32_t>::max()));
  result.is_env = !rows.empty();
  return result;
}

error::Result<CacheSnapshot> load_snapshot(db::Connection& conn, std::string_view volume_name) {
  CacheSnapshot snapshot;
  snapshot.volume_name = std::string(support::trim_unicode(volume_name));
  auto meta = db::conda::load_volume(conn, volume_name);
  if (!meta) return error::fail(meta.error());
  snapshot.meta = std::move(*meta);
  // Without a volume entry the environment rows are not queried, so an empty `meta` always comes
  // with empty `envs`.
  if (snapshot.meta) {
    auto envs = db::conda::load_envs(conn, volume_name);
    if (!envs) return error::fail(envs.error());
    snapshot.envs = std::move(*envs);
  }
  return snapshot;
}

// Returns false when the epoch is outdated and an error when the database fails. If scan A holds
// epoch 1 and scan B begins with 2, A gets false and its rows are not committed.
error::Result<bool> replace_volume_if_current(db::Connection& conn, const db::conda::VolumeCacheWrite& write,
                                              std::uint64_t epoch) {
  auto transaction = db::Transaction::begin(conn);
  if (!transaction) return error::fail(transaction.error());
  if (!epoch_is_current(write.volume_name, epoch)) return false;
  if (auto replaced = db::conda::replace_volume(conn, write); !replaced) return error::fail(replaced.error());
  // Another scan may begin while the rows are being replaced, so the epoch is checked again.
  // Returning here leaves the transaction uncommitted.
  if (!epoch_is_current(write.volume_name, epoch)) return false;
  if (auto committed = transaction->commit(); !committed) return error::fail(committed.error());
  return true;
}

error::Result<bool> persist_full_scan_conn(db::Connection& conn, const CondaScanResult& result, std::uint64_t epoch) {
  // The write is built before the transaction begins, so the slow fingerprint reads do not happen
  // inside it.
  return replace_volume_if_current(conn, write_from_scan(result), epoch);
}

error::Result<CondaCacheLoad> load_conda_scan_cache(const db::DbState& state, std::string_view volume_name) {
  const auto name = support::trim_unicode(volume_name);
  if (name.empty()) return error::fail(error::AppError::conda("卷名称不能为空"));
  // The connection is used for the snapshot alone; looking up mounts and decoding details happen
  // after it.
  auto snapshot = state.with_conn([&](db::Connection& conn) { return load_snapshot(conn, name); });
  if (!snapshot) return error::fail(snapshot.error());
  CondaCacheLoad load;
  // Independent of `hit`: an unmounted volume can still return its cached result, and a mounted
  // one may have none.
  load.volume_mounted = resolve_volume_mount_points(name).has_value();
  load.hit = snapshot->meta.has_value();
  if (load.hit) load.result = result_from_parts(*snapshot->meta, snapshot->envs);
  return load;
}

}  // namespace tessellar::conda

namespace tessellar::support {}  // namespace tessellar::support
