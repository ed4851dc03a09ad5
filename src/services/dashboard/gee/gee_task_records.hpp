#pragma once

// The records that describe Earth Engine tasks everywhere in the system: the listing result the
// commands answer and the rows the local task table stores.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_record.hpp"

namespace tessellar::gee {

// Google's operation state, normalised. The first three are the active states.
enum class GeeTaskState { Pending, Running, Cancelling, Succeeded, Failed, Cancelled, Unknown };

// Reads one of Google's state texts (or a stored one); what it does not know is Unknown.
GeeTaskState parse_gee_task_state(std::string_view text);

// "PENDING" … "UNKNOWN": the only form written, on the bridge and in the task table.
std::string_view gee_task_state_text(GeeTaskState state);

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

template <>
struct tessellar::support::JsonEnum<tessellar::gee::GeeTaskState> {
  using S = tessellar::gee::GeeTaskState;
  static constexpr std::string_view name = "GeeTaskState";
  static constexpr std::array values{
      std::pair{S::Pending, std::string_view("PENDING")},       std::pair{S::Running, std::string_view("RUNNING")},
      std::pair{S::Cancelling, std::string_view("CANCELLING")}, std::pair{S::Succeeded, std::string_view("SUCCEEDED")},
      std::pair{S::Failed, std::string_view("FAILED")},         std::pair{S::Cancelled, std::string_view("CANCELLED")},
      std::pair{S::Unknown, std::string_view("UNKNOWN")},
  };
};

template <>
struct tessellar::support::JsonEnum<tessellar::gee::GeeTaskListScope> {
  using S = tessellar::gee::GeeTaskListScope;
  static constexpr std::string_view name = "GeeTaskListScope";
  static constexpr std::array values{
      std::pair{S::Active, std::string_view("active")},
      std::pair{S::All, std::string_view("all")},
  };
};

template <>
struct tessellar::support::JsonRecord<tessellar::gee::GeeTaskSummary> {
  using R = tessellar::gee::GeeTaskSummary;
  static constexpr std::string_view name = "GeeTaskSummary";
  static constexpr auto fields = std::tuple{
      field("name", &R::name),
      field("operationId", &R::operation_id),
      field("description", &R::description),
      field("taskType", &R::task_type),
      field("state", &R::state),
      field("stateRaw", &R::state_raw),
      field("progress", &R::progress),
      field("createTime", &R::create_time),
      field("updateTime", &R::update_time),
      field("startTime", &R::start_time),
      field("endTime", &R::end_time),
      field("batchEecuUsageSeconds", &R::batch_eecu_usage_seconds),
      field("destinationUris", &R::destination_uris),
      field("done", &R::done),
      field("errorCode", &R::error_code),
      field("errorMessage", &R::error_message),
  };
};

template <>
struct tessellar::support::JsonRecord<tessellar::gee::GeeTaskPersistResult> {
  using R = tessellar::gee::GeeTaskPersistResult;
  static constexpr std::string_view name = "GeeTaskPersistResult";
  static constexpr auto fields = std::tuple{
      field("ok", &R::ok),
      field("upserted", &R::upserted),
      field("archived", &R::archived),
      field("message", &R::message),
  };
};

template <>
struct tessellar::support::JsonRecord<tessellar::gee::DetectGeeTasksResult> {
  using R = tessellar::gee::DetectGeeTasksResult;
  static constexpr std::string_view name = "DetectGeeTasksResult";
  static constexpr auto fields = std::tuple{
      field("projectId", &R::project_id),
      field("account", &R::account),
      field("scope", &R::scope),
      field("tasks", &R::tasks),
      field("activeCount", &R::active_count),
      field("recommendedPollIntervalMs", &R::recommended_poll_interval_ms),
      field("persist", &R::persist),
  };
};

template <>
struct tessellar::support::JsonRecord<tessellar::gee::DetectGeeTasksPayload> {
  using R = tessellar::gee::DetectGeeTasksPayload;
  static constexpr std::string_view name = "DetectGeeTasksPayload";
  static constexpr bool accepts_array = true;
  static constexpr auto fields = std::tuple{
      field("projectId", &R::project_id),
      field("scope", &R::scope).or_else([] { return tessellar::gee::GeeTaskListScope::Active; }),
  };
};

template <>
struct tessellar::support::JsonRecord<tessellar::gee::ListCachedGeeTasksPayload> {
  using R = tessellar::gee::ListCachedGeeTasksPayload;
  static constexpr std::string_view name = "ListCachedGeeTasksPayload";
  static constexpr bool accepts_array = true;
  static constexpr auto fields = std::tuple{field("projectId", &R::project_id)};
};
