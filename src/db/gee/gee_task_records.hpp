#pragma once

// The records that describe Earth Engine tasks everywhere in the system: the listing result the
// commands answer and the rows the local task table stores.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_codec.hpp"

namespace tessellar::gee {

// Google's operation state, normalised. The first three are the active states.
enum class GeeTaskState { Pending, Running, Cancelling, Succeeded, Failed, Cancelled, Unknown };

// Reads one of Google's state texts (or a stored one); what it does not know is Unknown.
GeeTaskState parse_gee_task_state(std::string_view text);

// "PENDING" … "UNKNOWN": the only form written, on the bridge and in the task table.
std::string_view gee_task_state_text(GeeTaskState state);

// Pending, Running and Cancelling.
bool is_active(GeeTaskState state);

// Which tasks a live listing returns.
enum class GeeTaskListScope { Active, All };

// One normalised task as the front end lists it. Its JSON is also the raw payload of a stored
// row, so the key names and order are a stored format.
struct GeeTaskSummary {
  std::string name;
  std::string operation_id;
  std::optional<std::string> description;
  std::optional<std::string> task_type;
  GeeTaskState state = GeeTaskState::Unknown;
  std::string state_raw;
  double progress = 0.0;
  std::optional<std::string> create_time;
  std::optional<std::string> update_time;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  std::optional<double> batch_eecu_usage_seconds;
  std::vector<std::string> destination_uris;
  bool done = false;
  std::optional<std::int32_t> error_code;
  std::optional<std::string> error_message;
};

// Whether a listing reached the local table.
struct GeeTaskPersistResult {
  bool ok = false;
  std::uint32_t upserted = 0;
  std::uint32_t archived = 0;
  std::optional<std::string> message;
};

// The answer of both task commands.
struct DetectGeeTasksResult {
  std::string project_id;
  std::optional<std::string> account;
  GeeTaskListScope scope = GeeTaskListScope::Active;
  std::vector<GeeTaskSummary> tasks;
  std::uint32_t active_count = 0;
  std::uint64_t recommended_poll_interval_ms = 0;
  GeeTaskPersistResult persist;
  // Not on the bridge: whether the listing read every page. Only a complete listing of the
  // active tasks tells which stored active tasks have ended.
  bool complete = true;
};

// The live listing's input; the scope defaults to the active tasks.
struct DetectGeeTasksPayload {
  std::string project_id;
  GeeTaskListScope scope = GeeTaskListScope::Active;
};

// The cached listing's input.
struct ListCachedGeeTasksPayload {
  std::string project_id;
};

}  // namespace tessellar::gee

TESSELLAR_JSON_CODEC(tessellar::gee::GeeTaskState);
TESSELLAR_JSON_CODEC(tessellar::gee::GeeTaskListScope);
TESSELLAR_JSON_CODEC(tessellar::gee::GeeTaskSummary);
TESSELLAR_JSON_CODEC(tessellar::gee::GeeTaskPersistResult);
TESSELLAR_JSON_CODEC(tessellar::gee::DetectGeeTasksResult);
TESSELLAR_JSON_CODEC(tessellar::gee::DetectGeeTasksPayload);
TESSELLAR_JSON_CODEC(tessellar::gee::ListCachedGeeTasksPayload);
