/*
 * Defines the schema as a numbered list of SQL batches and brings a database through it.
 * schema_migrations holds one row per applied batch, and its highest version is the database's
 * version. apply_pending runs and records the batches above that version; it needs
 * ensure_bookkeeping to have run and leaves the transaction to its caller. A separate path undoes
 * version 5 of an interim build: it builds the expected layout in memory and drops the additions
 * only if the file's layout is equal.
 */
#include "db/migrations.hpp"

#include <array>

#include <fmt/format.h>

#include "support/expected.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace tessellar::db::migrations {
namespace {

// A task is identified by project_id, compared without regard to case, and operation_id, compared
// exactly; the upsert's ON CONFLICT relies on this UNIQUE constraint. The checks bind every
// writer: progress from 0 to 1, a JSON object or NULL as payload, and neither last_seen_at_ms nor
// last_synced_at_ms before first_seen_at_ms.
constexpr std::string_view kInitGeeTasks = R"sql(
CREATE TABLE IF NOT EXISTS gee_tasks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id TEXT NOT NULL COLLATE NOCASE,
  operation_id TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  task_type TEXT,
  state TEXT NOT NULL CHECK (state IN ('PENDING', 'RUNNING', 'CANCELLING', 'SUCCEEDED', 'FAILED', 'CANCELLED', 'UNKNOWN')),
  state_raw TEXT NOT NULL,
  progress REAL NOT NULL DEFAULT 0 CHECK (progress >= 0.0 AND progress <= 1.0),
  done INTEGER NOT NULL DEFAULT 0 CHECK (done IN (0, 1)),
  create_time TEXT,
  update_time TEXT,
  start_time TEXT,
  end_time TEXT,
  batch_eecu_usage_seconds REAL CHECK (batch_eecu_usage_seconds IS NULL OR batch_eecu_usage_seconds >= 0.0),
  destination_uris_json TEXT NOT NULL DEFAULT '[]'
    CHECK (json_valid(destination_uris_json) AND json_type(destination_uris_json) = 'array'),
  error_code INTEGER,
  error_message TEXT,
  account TEXT,
  first_seen_at_ms INTEGER NOT NULL,
  last_seen_at_ms INTEGER NOT NULL,
  last_synced_at_ms INTEGER NOT NULL,
  archived_at_ms INTEGER,
  raw_payload_json TEXT
    CHECK (raw_payload_json IS NULL OR (json_valid(raw_payload_json) AND json_type(raw_payload_json) = 'object')),
  CONSTRAINT gee_tasks_project_operation_uq UNIQUE (project_id, operation_id),
  CONSTRAINT gee_tasks_seen_order_ck CHECK (last_seen_at_ms >= first_seen_at_ms),
  CONSTRAINT gee_tasks_sync_order_ck CHECK (last_synced_at_ms >= first_seen_at_ms)
);
CREATE INDEX IF NOT EXISTS idx_gee_tasks_project_state ON gee_tasks (project_id, state);
CREATE INDEX IF NOT EXISTS idx_gee_tasks_project_create_time ON gee_tasks (project_id, create_time DESC);
CREATE INDEX IF NOT EXISTS idx_gee_tasks_active_open ON gee_tasks (project_id, last_seen_at_ms DESC)
  WHERE archived_at_ms IS NULL AND state IN ('PENDING', 'RUNNING', 'CANCELLING');
CREATE INDEX IF NOT EXISTS idx_gee_tasks_failed ON gee_tasks (project_id, last_synced_at_ms DESC)
  WHERE state = 'FAILED' AND archived_at_ms IS NULL;
CREATE VIEW IF NOT EXISTS v_gee_tasks_active AS
  SELECT * FROM gee_tasks WHERE archived_at_ms IS NULL AND state IN ('PENDING', 'RUNNING', 'CANCELLING');
)sql";

// length counts characters, so a name may have 10 and a description 50, and neither may consist of
// spaces alone. Version 3 copies the rows into a table that allows 64 and 500. A database that
// already records version 2 does not run this batch again, so a later change to the table belongs
// in a new migration.
constexpr std::string_view kInitCondaTemplates = R"sql(
CREATE TABLE IF NOT EXISTS conda_templates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  template_id TEXT NOT NULL COLLATE NOCASE,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  python_version TEXT NOT NULL CHECK (python_version IN ('3.10', '3.11', '3.12')),
  package_names_json TEXT NOT NULL DEFAULT '[]'
    CHECK (json_valid(package_names_json) AND json_type(package_names_json) = 'array'),
  package_count INTEGER NOT NULL DEFAULT 0 CHECK (package_count >= 0),
  total_size_mb REAL NOT NULL DEFAULT 0 CHECK (total_size_mb >= 0.0),
  is_custom INTEGER NOT NULL DEFAULT 1 CHECK (is_custom IN (0, 1)),
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  archived_at_ms INTEGER,
  CONSTRAINT conda_templates_template_id_uq UNIQUE (template_id),
  CONSTRAINT conda_templates_name_len_ck CHECK (length(trim(name)) > 0 AND length(name) <= 10),
  CONSTRAINT conda_templates_desc_len_ck CHECK (length(trim(description)) > 0 AND length(description) <= 50),
  CONSTRAINT conda_templates_time_ck CHECK (updated_at_ms >= created_at_ms)
);
CREATE INDEX IF NOT EXISTS idx_conda_templates_active_created ON conda_templates (created_at_ms DESC)
  WHERE archived_at_ms IS NULL;
CREATE INDEX IF NOT EXISTS idx_conda_templates_name ON conda_templates (name COLLATE NOCASE)
  WHERE archived_at_ms IS NULL;
CREATE VIEW IF NOT EXISTS v_conda_templates_active AS
  SELECT * FROM conda_templates WHERE archived_at_ms IS NULL;
)sql";

// Rebuilds the template table with the i18n columns and longer texts, keeping every row and id.
constexpr std::string_view kCondaTemplatesI18n = R"sql(
PRAGMA foreign_keys = OFF;
CREATE TABLE conda_templates_v3 (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  template_id TEXT NOT NULL COLLATE NOCASE,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  python_version TEXT NOT NULL CHECK (python_version IN ('3.10', '3.11', '3.12')),
  package_names_json TEXT NOT NULL DEFAULT '[]'
    CHECK (json_valid(package_names_json) AND json_type(package_names_json) = 'array'),
  names_i18n_json TEXT
    CHECK (names_i18n_json IS NULL OR (json_valid(names_i18n_json) AND json_type(names_i18n_json) = 'object')),
  descriptions_i18n_json TEXT
    CHECK (descriptions_i18n_json IS NULL
           OR (json_valid(descriptions_i18n_json) AND json_type(descriptions_i18n_json) = 'object')),
  package_count INTEGER NOT NULL DEFAULT 0 CHECK (package_count >= 0),
  total_size_mb REAL NOT NULL DEFAULT 0 CHECK (total_size_mb >= 0.0),
  is_custom INTEGER NOT NULL DEFAULT 1 CHECK (is_custom IN (0, 1)),
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  archived_at_ms INTEGER,
  CONSTRAINT conda_templates_v3_template_id_uq UNIQUE (template_id),
  CONSTRAINT conda_templates_v3_name_len_ck CHECK (length(trim(name)) > 0 AND length(name) <= 64),
  CONSTRAINT conda_templates_v3_desc_len_ck CHECK (length(trim(description)) > 0 AND length(description) <= 500),
  CONSTRAINT conda_templates_v3_time_ck CHECK (updated_at_ms >= created_at_ms)
);
INSERT INTO conda_templates_v3 (
  id, template_id, name, description, python_version, package_names_json, names_i18n_json, descriptions_i18n_json,
  package_count, total_size_mb, is_custom, created_at_ms, updated_at_ms, archived_at_ms
)
SELECT id, template_id, name, description, python_version, package_names_json, NULL, NULL,
       package_count, total_size_mb, is_custom, created_at_ms, updated_at_ms, archived_at_ms
FROM conda_templates;
DROP VIEW IF EXISTS v_conda_templates_active;
DROP TABLE conda_templates;
ALTER TABLE conda_templates_v3 RENAME TO conda_templates;
CREATE INDEX IF NOT EXISTS idx_conda_templates_active_created ON conda_templates (created_at_ms DESC)
  WHERE archived_at_ms IS NULL;
CREATE INDEX IF NOT EXISTS idx_conda_templates_name ON conda_templates (name COLLATE NOCASE)
  WHERE archived_at_ms IS NULL;
CREATE VIEW IF NOT EXISTS v_conda_templates_active AS
  SELECT * FROM conda_templates WHERE archived_at_ms IS NULL;
PRAGMA foreign_keys = ON;
)sql";

// volume_name ignores case in conda_scan_volumes, while the column in conda_env_cache compares
// exactly. No foreign key joins the two tables, so deleting a volume leaves its environment rows
// in place. scanned_at_ms and cached_at_ms must be above 0, and history_len may go down to -1.
constexpr std::string_view kInitCondaScanCache = R"sql(
CREATE TABLE IF NOT EXISTS conda_scan_volumes (
  volume_name TEXT PRIMARY KEY COLLATE NOCASE,
  mount_paths_json TEXT NOT NULL CHECK (json_valid(mount_paths_json) AND json_type(mount_paths_json) = 'array'),
  is_exe INTEGER NOT NULL CHECK (is_exe IN (0, 1)),
  roots_json TEXT NOT NULL CHECK (json_valid(roots_json) AND json_type(roots_json) = 'array'),
  scanner_revision INTEGER NOT NULL CHECK (scanner_revision >= 0),
  scanned_at_ms INTEGER NOT NULL CHECK (scanned_at_ms > 0)
);
CREATE TABLE IF NOT EXISTS conda_env_cache (
  prefix TEXT PRIMARY KEY,
  volume_name TEXT NOT NULL,
  installation_root TEXT NOT NULL,
  conda_version TEXT NOT NULL,
  on_removable INTEGER NOT NULL CHECK (on_removable IN (0, 1)),
  name TEXT NOT NULL,
  python_path TEXT NOT NULL,
  python_version TEXT NOT NULL,
  package_count INTEGER NOT NULL CHECK (package_count >= 0),
  location_kind TEXT NOT NULL,
  is_base INTEGER NOT NULL CHECK (is_base IN (0, 1)),
  disk_usage_bytes REAL NOT NULL CHECK (disk_usage_bytes >= 0.0),
  created_at TEXT NOT NULL,
  last_used_at TEXT NOT NULL,
  meta_file_count INTEGER NOT NULL CHECK (meta_file_count >= 0),
  meta_mtime_ms INTEGER NOT NULL CHECK (meta_mtime_ms >= 0),
  history_len INTEGER NOT NULL CHECK (history_len >= -1),
  history_hash TEXT NOT NULL,
  pip_dist_count INTEGER NOT NULL CHECK (pip_dist_count >= 0),
  pip_mtime_ms INTEGER NOT NULL CHECK (pip_mtime_ms >= 0),
  detail_json TEXT,
  scanner_revision INTEGER NOT NULL CHECK (scanner_revision >= 0),
  cached_at_ms INTEGER NOT NULL CHECK (cached_at_ms > 0)
);
CREATE INDEX IF NOT EXISTS idx_conda_env_cache_volume ON conda_env_cache (volume_name);
)sql";

// apply_pending demands versions that rise by one, in this order, and version 3 reads the table
// that version 2 created. Keep the SQL of existing batches as it is, down to the spacing: SQLite
// stores the text of CREATE statements and layout_of compares it, so an edit would stop an interim
// database from being recognised.
constexpr std::array<Migration, 4> kMigrations{{
    {1, "init_gee_tasks", kInitGeeTasks},
    {2, "init_conda_templates", kInitCondaTemplates},
    {3, "conda_templates_i18n_and_longer_text", kCondaTemplatesI18n},
    {4, "init_conda_scan_cache", kInitCondaScanCache},
}};

// An interim build recorded version 5, "conda_scan_cache_stamps": a table of per-volume stamps
// kept by six triggers on the scan-cache tables, created by this batch. Taking it back drops only
// what it added.
constexpr std::int32_t kInterimVersion = 5;
// Each trigger deletes the volume's stamp and inserts a new one: 16 random bytes in hex give the
// 32 characters the CHECK asks for. An update from C to D renews both stamps; one from c to C
// renews a single stamp, because the primary key ignores case and a second insert would clash. The
// text must stay exactly as it is, since interim_layout runs it to learn what such a database
// looks like.
constexpr std::string_view kInterimStampsSql = R"sql(
CREATE TABLE IF NOT EXISTS conda_scan_stamps (
  volume_name TEXT PRIMARY KEY COLLATE NOCASE,
  stamp TEXT NOT NULL CHECK (length(stamp) = 32)
);
INSERT INTO conda_scan_stamps (volume_name, stamp)
  SELECT volume_name, lower(hex(randomblob(16))) FROM conda_scan_volumes;
CREATE TRIGGER IF NOT EXISTS conda_scan_volumes_stamp_insert AFTER INSERT ON conda_scan_volumes BEGIN
  DELETE FROM conda_scan_stamps WHERE volume_name = NEW.volume_name;
  INSERT INTO conda_scan_stamps (volume_name, stamp) VALUES (NEW.volume_name, lower(hex(randomblob(16))));
END;
CREATE TRIGGER IF NOT EXISTS conda_scan_volumes_stamp_update AFTER UPDATE ON conda_scan_volumes BEGIN
  DELETE FROM conda_scan_stamps WHERE volume_name IN (OLD.volume_name, NEW.volume_name);
  INSERT INTO conda_scan_stamps (volume_name, stamp) VALUES (OLD.volume_name, lower(hex(randomblob(16))));
  INSERT INTO conda_scan_stamps (volume_name, stamp) SELECT NEW.volume_name, lower(hex(randomblob(16)))
    WHERE NEW.volume_name <> OLD.volume_name COLLATE NOCASE;
END;
CREATE TRIGGER IF NOT EXISTS conda_scan_volumes_stamp_delete AFTER DELETE ON conda_scan_volumes BEGIN
  DELETE FROM conda_scan_stamps WHERE volume_name = OLD.volume_name;
  INSERT INTO conda_scan_stamps (volume_name, stamp) VALUES (OLD.volume_name, lower(hex(randomblob(16))));
END;
CREATE TRIGGER IF NOT EXISTS conda_env_cache_stamp_insert AFTER INSERT ON conda_env_cache BEGIN
  DELETE FROM conda_scan_stamps WHERE volume_name = NEW.volume_name;
  INSERT INTO conda_scan_stamps (volume_name, stamp) VALUES (NEW.volume_name, lower(hex(randomblob(16))));
END;
CREATE TRIGGER IF NOT EXISTS conda_env_cache_stamp_update AFTER UPDATE ON conda_env_cache BEGIN
  DELETE FROM conda_scan_stamps WHERE volume_name IN (OLD.volume_name, NEW.volume_name);
  INSERT INTO conda_scan_stamps (volume_name, stamp) VALUES (OLD.volume_name, lower(hex(randomblob(16))));
  INSERT INTO conda_scan_stamps (volume_name, stamp) SELECT NEW.volume_name, lower(hex(randomblob(16)))
    WHERE NEW.volume_name <> OLD.volume_name COLLATE NOCASE;
END;
CREATE TRIGGER IF NOT EXISTS conda_env_cache_stamp_delete AFTER DELETE ON conda_env_cache BEGIN
  DELETE FROM conda_scan_stamps WHERE volume_name = OLD.volume_name;
  INSERT INTO conda_scan_stamps (volume_name, stamp) VALUES (OLD.volume_name, lower(hex(randomblob(16))));
END;
)sql";
constexpr Migration kInterimStamps{kInterimVersion, "conda_scan_cache_stamps", kInterimStampsSql};
// The triggers belong to the two cache tables, so dropping conda_scan_stamps alone would leave
// them behind, and the next write to a cache table would fail. Without IF EXISTS a missing object
// stops the batch; the layout comparison has already shown that all are there. Removing the row of
// version 5 makes 4 the highest version again.
constexpr std::string_view kTakeBackInterim = R"sql(
DROP TRIGGER conda_scan_volumes_stamp_insert;
DROP TRIGGER conda_scan_volumes_stamp_update;
DROP TRIGGER conda_scan_volumes_stamp_delete;
DROP TRIGGER conda_env_cache_stamp_insert;
DROP TRIGGER conda_env_cache_stamp_update;
DROP TRIGGER conda_env_cache_stamp_delete;
DROP TABLE conda_scan_stamps;
DELETE FROM schema_migrations WHERE version = 5;
)sql";
// Stops the build when kSchemaVersion is raised to 5, because a regular version 5 would share its
// number with the interim one.
static_assert(kInterimVersion == kSchemaVersion + 1);

// version is the primary key, so a migration can be recorded once only, and IF NOT EXISTS lets the
// batch run at every opening. layout_of includes this table, so its text matters to the comparison
// too.
constexpr std::string_view kBookkeeping = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER PRIMARY KEY NOT NULL CHECK (version > 0),
  name TEXT NOT NULL,
  applied_at_ms INTEGER NOT NULL CHECK (applied_at_ms > 0),
  CHECK (length(trim(name)) > 0)
);
)sql";

}  // namespace

std::span<const Migration> all() { return kMigrations; }

Result<void> check_names(std::span<const Migration> list) {
  for (const auto& migration : list) {
    // SQLite's trim takes off spaces alone, so a name made of a tab would pass the table's CHECK
    // but is caught here.
    if (support::trim_unicode(migration.name).empty()) {
      return error::fail(AppError::database(fmt::format("迁移 v{} 缺少 name", migration.version)));
    }
  }
  return {};
}

Result<void> ensure_bookkeeping(Connection& conn) { return conn.execute_batch(kBookkeeping); }

Result<std::int32_t> current_version(Connection& conn) {
  // MAX over an empty table is NULL, which COALESCE turns into 0, the version of a database
  // without migrations.
  auto statement = conn.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
  if (!statement) return error::fail(statement.error());
  auto row = statement->step();
  if (!row) return error::fail(row.error());
  if (!*row) return 0;
  RowReader reader(*statement);
  const auto version = reader.int32(0);
  if (auto read = reader.status(); !read) return error::fail(read.error());
  return version;
}

// With current at 2, the full list skips 1 and 2 and applies 3 and 4; with current at 4 it does
// nothing. No transaction is opened here: after an error the batches already run stay unless the
// caller rolls back, as migrate in db_state.cpp does.
Result<void> apply_pending(Connection& conn, std::int32_t current, std::span<const Migration> list,
                           std::chrono::system_clock::time_point now) {
  const auto applied_at = static_cast<std::int64_t>(support::unix_millis(now));
  std::int32_t reached = current;
  for (const auto& migration : list) {
    if (migration.version <= current) continue;
    // reached starts at current and follows each applied version. Among the pending migrations a
    // gap, a repeat or a wrong order fails here: after 2 only 3 is accepted.
    if (migration.version != reached + 1) {
      return error::fail(
          AppError::database(fmt::format("迁移版本不连续：current={}, next={}", reached, migration.version)));
    }
    if (auto applied = conn.execute_batch(migration.sql); !applied) {
      return error::fail(AppError::database(
          fmt::format("应用迁移 v{} ({}) 失败: {}", migration.version, migration.name, applied.error().detail)));
    }
    // Recorded after the batch has succeeded, so a row in schema_migrations stands for a finished
    // migration. The insert runs only if preparing it worked, and either failure ends up in
    // recorded.
    auto recorded = conn.prepare("INSERT INTO schema_migrations (version, name, applied_at_ms) VALUES (?1, ?2, ?3)")
                        .and_then([&](Statement statement) -> tl::expected<void, AppError> {
                          return statement.bind_all(migration.version, migration.name, applied_at).run();
                        });
    if (!recorded) {
      return error::fail(AppError::database(
          fmt::format("记录迁移 v{} ({}) 失败: {}", migration.version, migration.name, recorded.error().detail)));
    }
    reached = migration.version;
  }
  return {};
}

namespace {

// Every schema object and every recorded migration, in one text that two databases share exactly
// when they were built alike.
Result<std::string> layout_of(Connection& conn) {
  std::string layout;
  // Creation order and page numbers may differ between databases built alike, so the rows are
  // sorted and the page column is left out, as is applied_at_ms. Indexes that SQLite makes for
  // UNIQUE have a NULL sql, hence the COALESCE. A single extra index or an altered CREATE text
  // changes the result.
  for (const std::string_view query :
       {"SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_master ORDER BY type, name",
        "SELECT 'migration', CAST(version AS TEXT), name, '' FROM schema_migrations ORDER BY version"}) {
    auto statement = conn.prepare(query);
    if (!statement) return error::fail(statement.error());
    auto rows = collect_rows(*statement, [](RowReader& row) {
      // The separators 0x1f and 0x1e keep field and row borders visible, so ab followed by c
      // differs from a followed by bc.
      return fmt::format("{}\x1f{}\x1f{}\x1f{}\x1e", row.text(0), row.text(1), row.text(2), row.text(3));
    });
    if (!rows) return error::fail(rows.error());
    for (const auto& row : *rows) layout += row;
  }
  return layout;
}

// The layout the interim build left: every migration of this program, then its version 5.
Result<std::string> interim_layout() {
  // A private in-memory database, gone when this function returns, so the real file is not
  // touched.
  auto reference = Connection::open(":memory:");
  if (!reference) return error::fail(reference.error());
  if (auto kept = ensure_bookkeeping(*reference); !kept) return error::fail(kept.error());
  if (auto applied = apply_pending(*reference, 0, all()); !applied) return error::fail(applied.error());
  // A list of one, with 4 as the version reached: 5 is 4 + 1, so the check in apply_pending
  // passes.
  if (auto applied = apply_pending(*reference, kSchemaVersion, {&kInterimStamps, 1}); !applied) {
    return error::fail(applied.error());
  }
  return layout_of(*reference);
}

}  // namespace

const Migration& interim_stamps() { return kInterimStamps; }

// Answers true only when the additions were dropped and committed. False means another version or
// a different layout; nothing has been changed then, and open_set_up, which asks only about
// versions above its own, refuses the file as too new.
Result<bool> take_back_interim_version(Connection& conn, std::int32_t version) {
  if (version != kInterimVersion) return false;
  const auto expected = interim_layout();
  if (!expected) return error::fail(expected.error());
  // The layout is compared and taken back in one transaction: no other writer comes in between.
  auto transaction = Transaction::begin(conn);
  if (!transaction) return error::fail(transaction.error());
  const auto found = layout_of(conn);
  if (!found) return error::fail(found.error());
  // The number 5 alone is not enough, since a database with other changes could carry it and these
  // drops do not fit that one. Returning here leaves the transaction uncommitted, with only reads
  // done.
  if (*found != *expected) return false;
  if (auto dropped = conn.execute_batch(kTakeBackInterim); !dropped) return error::fail(dropped.error());
  if (auto committed = transaction->commit(); !committed) return error::fail(committed.error());
  return true;
}

}  // namespace tessellar::db::migrations
