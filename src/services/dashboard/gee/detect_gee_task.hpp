#pragma once

// The Earth Engine tasks of one Cloud project: the live listing of the project's long-running
// operations, the project-id rule both task listings share, the store receipt and the listing
// of the stored tasks.

#include <string>
#include <string_view>

#include "db/gee/gee_task.hpp"
#include "db/gee/gee_task_records.hpp"
#include "db/sqlite.hpp"
#include "error/app_error.hpp"

namespace tessellar::gee {

inline constexpr int kTaskPageSize = 50;
inline constexpr int kTaskMaxPages = 40;

// The trimmed id: 6 to 30 bytes of a-z, 0-9 and '-', a letter first, no '-' last.
error::Result<std::string> validate_project_id(std::string_view project_id);

// Reads the project's operations page by page (at most kTaskMaxPages), normalises and orders
// them; `persist` is left for the caller.
error::Result<DetectGeeTasksResult> detect_gee_tasks(const DetectGeeTasksPayload& payload);

// The receipt's message when an active listing stopped early and so archived nothing.
inline constexpr std::string_view kIncompleteListingNote = "EE 任务列表未读完，本次未归档未返回的任务";

// Fills `persist` from the store's outcome (counts or error).
void apply_persist_stats(DetectGeeTasksResult& result, const error::Result<db::gee::UpsertCounts>& outcome);

// The project's stored tasks that are not archived, without the network.
error::Result<DetectGeeTasksResult> list_cached_gee_tasks(db::Connection& conn,
                                                          const ListCachedGeeTasksPayload& payload);

}  // namespace tessellar::gee
