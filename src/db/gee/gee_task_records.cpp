/*
 * Maps task records to and from JSON and normalises task states. parse_gee_task_state brings the
 * several spellings of a state onto one enum value, and gee_task_state_text turns that value back
 * into a single spelling taken from the JSON enum table, so a text written to the database reads
 * back as the same state.
 */
#include "db/gee/gee_task_records.hpp"

#include "support/json_record.hpp"
#include "support/text.hpp"

// gee_task_state_text takes its texts from here, so a change also reaches the database: the CHECK
// on gee_tasks.state and the state lists in the SQL must then use the same words.
TESSELLAR_JSON_ENUM(tessellar::gee::GeeTaskState, enum_text(R::Pending, "PENDING"), enum_text(R::Running, "RUNNING"),
                    enum_text(R::Cancelling, "CANCELLING"), enum_text(R::Succeeded, "SUCCEEDED"),
                    enum_text(R::Failed, "FAILED"), enum_text(R::Cancelled, "CANCELLED"),
                    enum_text(R::Unknown, "UNKNOWN"));

TESSELLAR_JSON_ENUM(tessellar::gee::GeeTaskListScope, enum_text(R::Active, "active"), enum_text(R::All, "all"));

TESSELLAR_JSON_RECORD(tessellar::gee::GeeTaskSummary, field("name", &R::name), field("operationId", &R::operation_id),
                      field("description", &R::description), field("taskType", &R::task_type),
                      field("state", &R::state), field("stateRaw", &R::state_raw), field("progress", &R::progress),
                      field("createTime", &R::create_time), field("updateTime", &R::update_time),
                      field("startTime", &R::start_time), field("endTime", &R::end_time),
                      field("batchEecuUsageSeconds", &R::batch_eecu_usage_seconds),
                      field("destinationUris", &R::destination_uris), field("done", &R::done),
                      field("errorCode", &R::error_code), field("errorMessage", &R::error_message));

TESSELLAR_JSON_RECORD(tessellar::gee::GeeTaskPersistResult, field("ok", &R::ok), field("upserted", &R::upserted),
                      field("archived", &R::archived), field("message", &R::message));

// complete has no key here, so it stays out of the JSON; it matters inside the program, where
// archiving depends on it.
TESSELLAR_JSON_RECORD(tessellar::gee::DetectGeeTasksResult, field("projectId", &R::project_id),
                      field("account", &R::account), field("scope", &R::scope), field("tasks", &R::tasks),
                      field("activeCount", &R::active_count),
                      field("recommendedPollIntervalMs", &R::recommended_poll_interval_ms),
                      field("persist", &R::persist));

TESSELLAR_JSON_ARRAY_RECORD(tessellar::gee::DetectGeeTasksPayload, field("projectId", &R::project_id),
                            field("scope", &R::scope).or_else([] { return tessellar::gee::GeeTaskListScope::Active; }));

TESSELLAR_JSON_ARRAY_RECORD(tessellar::gee::ListCachedGeeTasksPayload, field("projectId", &R::project_id));

namespace tessellar::gee {
namespace {

// Google's texts, old and new, for each state.
constexpr std::array<std::pair<std::string_view, GeeTaskState>, 10> kStateTexts{{
    {"PENDING", GeeTaskState::Pending},
    {"READY", GeeTaskState::Pending},
    {"RUNNING", GeeTaskState::Running},
    {"CANCELLING", GeeTaskState::Cancelling},
    {"CANCEL_REQUESTED", GeeTaskState::Cancelling},
    {"SUCCEEDED", GeeTaskState::Succeeded},
    {"COMPLETED", GeeTaskState::Succeeded},
    {"FAILED", GeeTaskState::Failed},
    {"CANCELLED", GeeTaskState::Cancelled},
    {"UNKNOWN", GeeTaskState::Unknown},
}};

// Changes just the ASCII letters and does not depend on the locale; other bytes, such as those of
// non-ASCII UTF-8 characters, pass unchanged.
std::string to_ascii_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

GeeTaskState parse_gee_task_state(std::string_view text) {
  // " completed " becomes COMPLETED and then Succeeded; an empty or unlisted text falls through to
  // Unknown.
  const auto key = to_ascii_upper(support::trim_unicode(text));
  for (const auto& [candidate, state] : kStateTexts) {
    if (candidate == key) return state;
  }
  return GeeTaskState::Unknown;
}

std::string_view gee_task_state_text(GeeTaskState state) {
  for (const auto& [candidate, text] : support::JsonEnum<GeeTaskState>::values) {
    if (candidate == state) return text;
  }
  // Reached only by a value outside the enum, since all seven states have a text.
  return "UNKNOWN";
}

// The same three states stand as text in kArchive and in the active index and view of gee_tasks;
// change them together.
bool is_active(GeeTaskState state) {
  return state == GeeTaskState::Pending || state == GeeTaskState::Running || state == GeeTaskState::Cancelling;
}

}  // namespace tessellar::gee
