#pragma once

// The local cache of the Earth Engine tasks listed per Cloud project (table gee_tasks). Rows
// are never deleted: a task the service stops returning is archived.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/gee/gee_task_records.hpp"
#include "db/sqlite.hpp"
#include "support/json_codec.hpp"

namespace tessellar::db::gee {

using tessellar::gee::DetectGeeTasksResult;
using tessellar::gee::GeeTaskSummary;

// What one stored listing wrote: tasks written (a task listed twice counts twice) and rows
// archived.
struct UpsertCounts {
  std::uint64_t upserted = 0;
  std::uint64_t archived = 0;
};

// One stored row as it travels in a device-migration bundle, in column order.
struct GeeTaskMigrationRow {
  std::string project_id;
  std::string operation_id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> task_type;
  std::string state;  // the stored text, not parsed
  std::string state_raw;
  double progress = 0.0;
  bool done = false;
  std::optional<std::string> create_time;
  std::optional<std::string> update_time;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  std::optional<double> batch_eecu_usage_seconds;
  std::string destination_uris_json;
  std::optional<std::int32_t> error_code;
  std::optional<std::string> error_message;
  std::optional<std::string> account;
  std::int64_t first_seen_at_ms = 0;
  std::int64_t last_seen_at_ms = 0;
  std::int64_t last_synced_at_ms = 0;
  std::optional<std::int64_t> archived_at_ms;
  std::optional<std::string> raw_payload_json;
};

// Stores one task listing in a transaction of its own; after a complete listing of the active
// tasks, archives the project's open active rows that the listing no longer returned. A
// failure leaves the table as it was.
Result<UpsertCounts> upsert_from_detect(Connection& conn, const DetectGeeTasksResult& listing,
                                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The project's rows that are not archived, newest creation time first; rows without one last.
Result<std::vector<GeeTaskSummary>> list_open_by_project(Connection& conn, std::string_view project_id);

// Every row, archived ones included, grouped by project, oldest creation time first.
Result<std::vector<GeeTaskMigrationRow>> list_all_for_migration(Connection& conn);

}  // namespace tessellar::db::gee

// The bundle's row writer and reader: every key written (absent values as null); reading
// requires the eleven keys of the non-optional fields.
TESSELLAR_JSON_CODEC(tessellar::db::gee::GeeTaskMigrationRow);
