/*
 * Reads, replaces and prunes cached scan results held in a volume table and an environment table.
 * A write deletes the volume's rows from both tables and inserts the new set, so nothing is merged
 * with an earlier scan. Values that would not store well are replaced by neutral ones on the way
 * in, and malformed path lists read back as empty. The column order of the SQL texts, the bind
 * calls and the row readers must stay in step, since they are linked by position alone.
 */
#include "db/conda/conda_scan_cache.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "db/json_columns.hpp"
#include "support/expected.hpp"
#include "support/json_text.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace tessellar::db::conda {
namespace {

// 8,388,608 bytes, measured after trimming.
constexpr std::size_t kMaxDetailBytes = 8 * 1024 * 1024;

// No collation is named here, so the comparison follows the one declared for the volume_name
// column; the environment queries name NOCASE themselves.
constexpr std::string_view kLoadVolume =
    "SELECT volume_name, mount_paths_json, is_exe, roots_json, scanner_revision FROM conda_scan_volumes "
    "WHERE volume_name = ?1";

// map_env_row reads these columns by position, 0 for prefix to 21 for scanner_revision, so a
// column added in the middle shifts the indexes after it.
constexpr std::string_view kLoadEnvs =
    "SELECT prefix, volume_name, installation_root, conda_version, on_removable, name, python_path, "
    "python_version, package_count, location_kind, is_base, disk_usage_bytes, created_at, last_used_at, "
    "meta_file_count, meta_mtime_ms, history_len, history_hash, pip_dist_count, pip_mtime_ms, detail_json, "
    "scanner_revision FROM conda_env_cache WHERE volume_name = ?1 COLLATE NOCASE "
    "ORDER BY installation_root, name, prefix";

constexpr std::string_view kDeleteEnvs = "DELETE FROM conda_env_cache WHERE volume_name = ?1 COLLATE NOCASE";
constexpr std::string_view kDeleteVolume = "DELETE FROM conda_scan_volumes WHERE volume_name = ?1";

constexpr std::string_view kInsertVolume =
    "INSERT INTO conda_scan_volumes (volume_name, mount_paths_json, is_exe, roots_json, scanner_revision, "
    "scanned_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// The first 22 columns match the order of kLoadEnvs; the last, cached_at_ms, is written but not
// selected by the queries here.
constexpr std::string_view kInsertEnv =
    "INSERT INTO conda_env_cache (prefix, volume_name, installation_root, conda_version, on_removable, name, "
    "python_path, python_version, package_count, location_kind, is_base, disk_usage_bytes, created_at, "
    "last_used_at, meta_file_count, meta_mtime_ms, history_len, history_hash, pip_dist_count, pip_mtime_ms, "
    "detail_json, scanner_revision, cached_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)";

constexpr std::string_view kStoredVolumes = "SELECT volume_name FROM conda_scan_volumes";

// A DELETE that matches no row still succeeds, so the first write of a volume passes through the
// same steps as a later one.
Result<void> run_with_name(Connection& conn, std::string_view sql, std::string_view volume_name) {
  auto statement = conn.prepare(sql);
  if (!statement) return error::fail(statement.error());
  return statement->bind(1, volume_name).run();
}

// The environment rows go first: they name the volume without being tied to its row.
Result<void> delete_volume(Connection& conn, std::string_view volume_name) {
  // A chained step answers the chain's own type, not Result.
  return run_with_name(conn, kDeleteEnvs, volume_name).and_then([&]() -> tl::expected<void, error::AppError> {
    return run_with_name(conn, kDeleteVolume, volume_name);
  });
}

// Only a detail of 1 byte to 8 MiB that parses as JSON is kept.
std::optional<std::string> stored_detail(const std::optional<std::string>& detail) {
  if (!detail) return std::nullopt;
  const auto trimmed = support::trim_unicode(*detail);
  // An unsuitable detail becomes NULL instead of failing the write, so the environment keeps its
  // other columns. A text of exactly 8,388,608 bytes is kept and one byte more is dropped.
  if (trimmed.empty() || trimmed.size() > kMaxDetailBytes) return std::nullopt;
  if (!support::Json::accept(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

// NaN, infinities and negative sizes become 0, so -5.0 is stored as 0.0 while 1536.5 is unchanged.
// SQLite would otherwise turn a bound NaN into NULL.
double stored_disk_usage(double bytes) { return std::isfinite(bytes) && bytes >= 0.0 ? bytes : 0.0; }

// The row gets the volume_name argument, not env.volume_name, so that every environment of one
// write carries the name by which it is later loaded and deleted.
Result<void> insert_env(Connection& conn, const EnvCacheRow& env, std::string_view volume_name,
                        std::int64_t cached_at) {
  auto statement = conn.prepare(kInsertEnv);
  if (!statement) return error::fail(statement.error());
  return statement
      ->bind_all(env.prefix, volume_name, env.installation_root, env.conda_version, env.on_removable, env.name,
                 env.python_path, env.python_version, env.package_count, env.location_kind, env.is_base,
                 stored_disk_usage(env.disk_usage_bytes), env.created_at, env.last_used_at, env.meta_file_count,
                 env.meta_mtime_ms, env.history_len, env.history_hash, env.pip_dist_count, env.pip_mtime_ms,
                 stored_detail(env.detail_json), env.scanner_revision, cached_at)
      .run();
}

// A path list that does not parse becomes an empty list, so one damaged column does not make the
// whole volume unreadable.
VolumeCacheMeta read_volume(RowReader& row) {
  const auto mount_paths_json = row.text(1);
  const auto roots_json = row.text(3);
  return VolumeCacheMeta{
      .volume_name = row.text(0),
      .mount_paths = parse_string_array(mount_paths_json).value_or(std::vector<std::string>{}),
      .is_exe = row.flag(2),
      .roots = parse_string_array(roots_json).value_or(std::vector<std::string>{}),
      .scanner_revision = row.int32(4),
  };
}

EnvCacheRow map_env_row(RowReader& row) {
  return EnvCacheRow{
      .prefix = row.text(0),
      .volume_name = row.text(1),
      .installation_root = row.text(2),
      .conda_version = row.text(3),
      .on_removable = row.flag(4),
      .name = row.text(5),
      .python_path = row.text(6),
      .python_version = row.text(7),
      .package_count = row.int64(8),
      .location_kind = row.text(9),
      .is_base = row.flag(10),
      .disk_usage_bytes = row.real(11),
      .created_at = row.text(12),
      .last_used_at = row.text(13),
      .meta_file_count = row.int64(14),
      .meta_mtime_ms = row.int64(15),
      .history_len = row.int64(16),
      .history_hash = row.text(17),
      .pip_dist_count = row.int64(18),
      .pip_mtime_ms = row.int64(19),
      .detail_json = row.optional_text(20),
      .scanner_revision = row.int32(21),
  };
}

}  // namespace

Result<std::optional<VolumeCacheMeta>> load_volume(Connection& conn, std::string_view volume_name) {
  const auto name = support::trim_unicode(volume_name);
  // A blank name is an error, whereas a volume without a row is a success holding an empty
  // optional.
  if (name.empty()) return error::fail(AppError::database("读取扫描缓存失败：卷名为空"));
  auto statement = conn.prepare(kLoadVolume);
  if (!statement) return error::fail(statement.error());
  statement->bind(1, name);
  auto rows = collect_rows(*statement, read_volume);
  if (!rows) return error::fail(rows.error());
  if (rows->empty()) return std::optional<VolumeCacheMeta>();
  return std::optional<VolumeCacheMeta>(std::move(rows->front()));
}

Result<std::vector<EnvCacheRow>> load_envs(Connection& conn, std::string_view volume_name) {
  auto statement = conn.prepare(kLoadEnvs);
  if (!statement) return error::fail(statement.error());
  // A blank name is not refused here. It finds nothing that replace_volume wrote, because that
  // function rejects blank names.
  statement->bind(1, support::trim_unicode(volume_name));
  return collect_rows(*statement, map_env_row);
}

Result<void> replace_volume(Connection& conn, const VolumeCacheWrite& write,
                            std::chrono::system_clock::time_point now) {
  const auto name = support::trim_unicode(write.volume_name);
  if (name.empty()) return error::fail(AppError::database("写入扫描缓存失败：卷名为空"));
  // The time is at least 1, so a clock standing at the epoch is stored as 1 and not 0. The volume
  // row and its environments share this one value.
  const auto written_at = std::max<std::int64_t>(1, static_cast<std::int64_t>(support::unix_millis(now)));

  // From here on an error can return with the old rows gone and only part of the new ones written,
  // so the caller has to roll its transaction back.
  if (auto deleted = delete_volume(conn, name); !deleted) return deleted;
  auto volume = conn.prepare(kInsertVolume);
  if (!volume) return error::fail(volume.error());
  auto inserted = volume
                      ->bind_all(name, string_array_json(write.mount_paths), write.is_exe,
                                 string_array_json(write.roots), write.scanner_revision, written_at)
                      .run();
  if (!inserted) return inserted;

  // A scan that reaches one environment twice must not make every write of the volume fail.
  std::unordered_set<std::string_view> prefixes;
  for (const auto& env : write.envs) {
    // The set holds views into write.envs, which outlives it. insert reports false for a prefix
    // already seen, and prefixes are compared byte for byte.
    if (!prefixes.insert(env.prefix).second) continue;
    if (auto stored = insert_env(conn, env, name, written_at); !stored) return stored;
  }
  return {};
}

Result<std::uint64_t> prune_missing_volumes(Connection& conn, const std::vector<std::string>& attached_names) {
  auto statement = conn.prepare(kStoredVolumes);
  if (!statement) return error::fail(statement.error());
  // The names are collected in full before the loop, so no rows are being read from the table
  // while its rows are deleted.
  auto stored = collect_rows(*statement, [](RowReader& row) { return row.text(0); });
  if (!stored) return error::fail(stored.error());

  std::uint64_t removed = 0;
  for (const auto& name : *stored) {
    const auto trimmed = support::trim_unicode(name);
    // Both sides are trimmed and compared without ASCII case, so an attached "Data " keeps a
    // stored "DATA". An empty attached list matches nothing and drops every stored volume.
    const bool attached = std::any_of(attached_names.begin(), attached_names.end(), [&](const std::string& candidate) {
      return support::equals_ignore_ascii_case(support::trim_unicode(candidate), trimmed);
    });
    if (attached) continue;
    // The name goes in as stored, not trimmed, so that it matches its own row. On a failure the
    // error replaces the count, even if earlier volumes were already removed.
    if (auto deleted = delete_volume(conn, name); !deleted) return error::fail(deleted.error());
    ++removed;
  }
  return removed;
}

}  // namespace tessellar::db::conda
