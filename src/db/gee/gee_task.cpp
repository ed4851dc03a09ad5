/*
 * Keeps the local task table in step with Earth Engine listings and reads it back. A listing
 * enters through upsert_from_detect, which opens one transaction; write_listing upserts task after
 * task and collects the ids, and archive_missing uses them to archive active rows the listing did
 * not contain. The two list functions run fixed queries whose column order the row mappers depend
 * on. An error on the way in undoes the whole listing.
 */
#include "db/gee/gee_task.hpp"

#include <algorithm>
#include <cmath>

#include "db/json_columns.hpp"
#include "support/json_record.hpp"
#include "support/json_text.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

TESSELLAR_JSON_RECORD(tessellar::db::gee::GeeTaskMigrationRow, field("projectId", &R::project_id),
                      field("operationId", &R::operation_id), field("name", &R::name),
                      field("description", &R::description), field("taskType", &R::task_type),
                      field("state", &R::state), field("stateRaw", &R::state_raw), field("progress", &R::progress),
                      field("done", &R::done), field("createTime", &R::create_time),
                      field("updateTime", &R::update_time), field("startTime", &R::start_time),
                      field("endTime", &R::end_time), field("batchEecuUsageSeconds", &R::batch_eecu_usage_seconds),
                      field("destinationUrisJson", &R::destination_uris_json), field("errorCode", &R::error_code),
                      field("errorMessage", &R::error_message), field("account", &R::account),
                      field("firstSeenAtMs", &R::first_seen_at_ms), field("lastSeenAtMs", &R::last_seen_at_ms),
                      field("lastSyncedAtMs", &R::last_synced_at_ms), field("archivedAtMs", &R::archived_at_ms),
                      field("rawPayloadJson", &R::raw_payload_json));

namespace tessellar::db::gee {
namespace {

using tessellar::gee::gee_task_state_text;
using tessellar::gee::parse_gee_task_state;

// A row's seen and synced times never go back, so a clock set back cannot break the table's
// time-order checks against first_seen_at_ms.
constexpr std::string_view kUpsert = R"sql(
INSERT INTO gee_tasks (
  project_id, operation_id, name, description, task_type, state, state_raw, progress, done,
  create_time, update_time, start_time, end_time, batch_eecu_usage_seconds, destination_uris_json,
  error_code, error_message, account, first_seen_at_ms, last_seen_at_ms, last_synced_at_ms,
  archived_at_ms, raw_payload_json
) VALUES (
  ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?19, ?19, NULL, ?20
)
ON CONFLICT(project_id, operation_id) DO UPDATE SET
  name = excluded.name,
  description = excluded.description,
  task_type = excluded.task_type,
  state = excluded.state,
  state_raw = excluded.state_raw,
  progress = excluded.progress,
  done = excluded.done,
  create_time = excluded.create_time,
  update_time = excluded.update_time,
  start_time = excluded.start_time,
  end_time = excluded.end_time,
  batch_eecu_usage_seconds = excluded.batch_eecu_usage_seconds,
  destination_uris_json = excluded.destination_uris_json,
  error_code = excluded.error_code,
  error_message = excluded.error_message,
  account = COALESCE(excluded.account, gee_tasks.account),
  last_seen_at_ms = MAX(excluded.last_seen_at_ms, gee_tasks.last_seen_at_ms),
  last_synced_at_ms = MAX(excluded.last_synced_at_ms, gee_tasks.last_synced_at_ms),
  archived_at_ms = NULL,
  raw_payload_json = excluded.raw_payload_json
)sql";

// Finished tasks are left alone: just the three states that is_active names can be archived. Both
// times get the same value, never below the stored sync time: with last_synced_at_ms at 2000 and a
// clock at 1500, both become 2000. There is no closing semicolon because archive_missing may
// append a condition.
constexpr std::string_view kArchive = R"sql(
UPDATE gee_tasks
SET archived_at_ms = MAX(?1, last_synced_at_ms), last_synced_at_ms = MAX(?1, last_synced_at_ms)
WHERE project_id = ?2 COLLATE NOCASE
  AND archived_at_ms IS NULL
  AND state IN ('PENDING', 'RUNNING', 'CANCELLING'))sql";

// Open means not archived, so finished tasks are listed as well. The CASE puts rows with a NULL or
// empty create_time together at the end; last_seen_at_ms decides between equal times. read_summary
// reads these columns by position.
constexpr std::string_view kListOpen = R"sql(
SELECT name, operation_id, description, task_type, state, state_raw, progress, done, create_time, update_time,
       start_time, end_time, batch_eecu_usage_seconds, destination_uris_json, error_code, error_message
FROM gee_tasks
WHERE project_id = ?1 COLLATE NOCASE AND archived_at_ms IS NULL
ORDER BY CASE WHEN create_time IS NULL OR create_time = '' THEN 1 ELSE 0 END, create_time DESC,
         last_seen_at_ms DESC
)sql";

// In ascending order SQLite would put NULL times first, so the CASE moves them, and empty ones, to
// the end of their project. operation_id is unique within a project, so as the last key it leaves
// no ties. map_migration_row reads the columns by position.
constexpr std::string_view kListAll = R"sql(
SELECT project_id, operation_id, name, description, task_type, state, state_raw, progress, done, create_time,
       update_time, start_time, end_time, batch_eecu_usage_seconds, destination_uris_json, error_code,
       error_message, account, first_seen_at_ms, last_seen_at_ms, last_synced_at_ms, archived_at_ms,
       raw_payload_json
FROM gee_tasks
ORDER BY project_id COLLATE NOCASE ASC, CASE WHEN create_time IS NULL OR create_time = '' THEN 1 ELSE 0 END,
         create_time ASC, operation_id ASC
)sql";

double stored_progress(double progress) {
  // The column is NOT NULL and checked to lie between 0 and 1. SQLite stores NaN as NULL, and
  // clamp does not repair a NaN, so it becomes 0 here. Infinity becomes 0 too, while 1.2 becomes
  // 1.
  if (!std::isfinite(progress)) return 0.0;
  return std::clamp(progress, 0.0, 1.0);
}

// Inserts or refreshes one row and adds its id to returned_ids. An empty id or name is an error
// that ends the whole listing, not a task that is skipped.
Result<void> write_task(Connection& conn, const GeeTaskSummary& task, std::string_view project_id,
                        const std::optional<std::string>& account, std::int64_t now,
                        std::vector<std::string>& returned_ids) {
  const auto operation_id = support::trim_unicode(task.operation_id);
  if (operation_id.empty()) return error::fail(AppError::database("落盘失败：operation_id 为空"));
  const auto name = support::trim_unicode(task.name);
  if (name.empty()) return error::fail(AppError::database("落盘失败：name 为空"));

  auto statement = conn.prepare(kUpsert);
  if (!statement) return error::fail(statement.error());
  // The values follow the numbers ?1 to ?20. now is ?19 and fills all three times of a new row;
  // for an existing row the conflict branch leaves first_seen_at_ms and project_id as they are.
  // The payload is made from the task as received, so its id is untrimmed and its progress
  // unclamped.
  statement->bind_all(project_id, operation_id, name, task.description, task.task_type, gee_task_state_text(task.state),
                      task.state_raw, stored_progress(task.progress), task.done, task.create_time, task.update_time,
                      task.start_time, task.end_time, task.batch_eecu_usage_seconds,
                      string_array_json(task.destination_uris), task.error_code, task.error_message, account, now,
                      support::dump_compact(support::to_json(task)));
  if (auto written = statement->run(); !written) return error::fail(written.error());
  // The trimmed id is kept because the row holds that form; with the untrimmed one,
  // archive_missing could fail to recognise the row just written. A repeated id is listed twice,
  // which makes no difference to NOT IN.
  returned_ids.emplace_back(operation_id);
  return {};
}

// Archives the project's open active rows whose operation id the listing did not return.
Result<std::uint64_t> archive_missing(Connection& conn, std::string_view project_id,
                                      const std::vector<std::string>& returned_ids, std::int64_t now) {
  std::string sql(kArchive);
  // An empty listing adds no condition, so every open active row of the project is archived.
  if (!returned_ids.empty()) {
    sql += " AND operation_id NOT IN (";
    // A plain ? takes the number after the highest so far. kArchive uses ?1 and ?2, so the ids
    // start at ?3, which is why the loop below binds at i + 3: three ids take 3, 4 and 5.
    for (std::size_t i = 0; i < returned_ids.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
  }
  auto statement = conn.prepare(sql);
  if (!statement) return error::fail(statement.error());
  statement->bind_all(now, project_id);
  for (std::size_t i = 0; i < returned_ids.size(); ++i) statement->bind(static_cast<int>(i) + 3, returned_ids[i]);
  if (auto archived = statement->run(); !archived) return error::fail(archived.error());
  return static_cast<std::uint64_t>(conn.changes());
}

Result<UpsertCounts> write_listing(Connection& conn, const DetectGeeTasksResult& listing, std::int64_t now) {
  const auto project_id = support::trim_unicode(listing.project_id);
  if (project_id.empty()) return error::fail(AppError::database("落盘失败：project_id 为空"));
  std::optional<std::string> account;
  // A blank account counts as absent, so the COALESCE in kUpsert keeps the account an earlier
  // listing stored.
  if (listing.account) {
    if (auto trimmed = support::trim_unicode(*listing.account); !trimmed.empty()) account = std::string(trimmed);
  }

  UpsertCounts counts;
  std::vector<std::string> returned_ids;
  for (const auto& task : listing.tasks) {
    if (auto written = write_task(conn, task, project_id, account, now, returned_ids); !written) {
      return error::fail(written.error());
    }
    ++counts.upserted;
  }
  // A listing that stopped early cannot tell an ended task from one on an unread page.
  if (listing.scope == tessellar::gee::GeeTaskListScope::Active && listing.complete) {
    // Runs after the loop because returned_ids must be full; called earlier, it would archive
    // tasks that are still listed.
    auto archived = archive_missing(conn, project_id, returned_ids, now);
    if (!archived) return error::fail(archived.error());
    counts.archived = *archived;
  }
  return counts;
}

// The indices are those of kListOpen. The initialisers follow the struct's member order, as C++
// demands, so done reads column 7 after column 13. A destination list that does not parse becomes
// empty instead of failing the read.
GeeTaskSummary read_summary(RowReader& row) {
  return GeeTaskSummary{
      .name = row.text(0),
      .operation_id = row.text(1),
      .description = row.optional_text(2),
      .task_type = row.optional_text(3),
      .state = parse_gee_task_state(row.text(4)),
      .state_raw = row.text(5),
      .progress = row.real(6),
      .create_time = row.optional_text(8),
      .update_time = row.optional_text(9),
      .start_time = row.optional_text(10),
      .end_time = row.optional_text(11),
      .batch_eecu_usage_seconds = row.optional_real(12),
      .destination_uris = parse_only_strings_array(row.text(13)).value_or(std::vector<std::string>{}),
      .done = row.flag(7),
      .error_code = row.optional_int32(14),
      .error_message = row.optional_text(15),
  };
}

// Indices 0 to 22 follow kListAll. state and destination_uris_json stay raw text, so a bundle
// carries what the row holds.
GeeTaskMigrationRow map_migration_row(RowReader& row) {
  return GeeTaskMigrationRow{
      .project_id = row.text(0),
      .operation_id = row.text(1),
      .name = row.text(2),
      .description = row.optional_text(3),
      .task_type = row.optional_text(4),
      .state = row.text(5),
      .state_raw = row.text(6),
      .progress = row.real(7),
      .done = row.flag(8),
      .create_time = row.optional_text(9),
      .update_time = row.optional_text(10),
      .start_time = row.optional_text(11),
      .end_time = row.optional_text(12),
      .batch_eecu_usage_seconds = row.optional_real(13),
      .destination_uris_json = row.text(14),
      .error_code = row.optional_int32(15),
      .error_message = row.optional_text(16),
      .account = row.optional_text(17),
      .first_seen_at_ms = row.int64(18),
      .last_seen_at_ms = row.int64(19),
      .last_synced_at_ms = row.int64(20),
      .archived_at_ms = row.optional_int64(21),
      .raw_payload_json = row.optional_text(22),
  };
}

}  // namespace

Result<UpsertCounts> upsert_from_detect(Connection& conn, const DetectGeeTasksResult& listing,
                                        std::chrono::system_clock::time_point now) {
  // Taken once, so that all rows of one listing carry the same time.
  const auto now_ms = static_cast<std::int64_t>(support::unix_millis(now));
  auto transaction = Transaction::begin(conn);
  if (!transaction) return error::fail(transaction.error());
  auto counts = write_listing(conn, listing, now_ms);
  if (!counts) return counts;  // the transaction rolls back
  if (auto committed = transaction->commit(); !committed) return error::fail(committed.error());
  return counts;
}

Result<std::vector<GeeTaskSummary>> list_open_by_project(Connection& conn, std::string_view project_id) {
  const auto trimmed = support::trim_unicode(project_id);
  // A blank project id gives an empty list here, whereas write_listing rejects it.
  if (trimmed.empty()) return std::vector<GeeTaskSummary>{};
  auto statement = conn.prepare(kListOpen);
  if (!statement) return error::fail(statement.error());
  statement->bind(1, trimmed);
  return collect_rows(*statement, read_summary);
}

Result<std::vector<GeeTaskMigrationRow>> list_all_for_migration(Connection& conn) {
  auto statement = conn.prepare(kListAll);
  if (!statement) return error::fail(statement.error());
  return collect_rows(*statement, map_migration_row);
}

}  // namespace tessellar::db::gee
