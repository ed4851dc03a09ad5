/*
 * Checks how task states are read from text and how task summaries and listing results are written
 * as JSON. The JSON is compared as one compact string, so key order, spelling and nulls are all
 * fixed.
 */
#include "db/gee/gee_task_records.hpp"

#include <gtest/gtest.h>

#include "support/json_record.hpp"
#include "support/json_text.hpp"

namespace tessellar::gee {
namespace {

TEST(GeeTaskState, ParsesGooglesTextsAndStoredOnes) {
  struct Case {
    std::string_view text;
    GeeTaskState state;
  };
  // Case and surrounding whitespace are ignored, including the ideographic space, written here as
  // E3 80 80 in UTF-8. Matching is otherwise exact: CANCELED with one L and FAILED with an umlaut
  // give Unknown instead of an error. The entries from PENDING on are the stored spellings, which
  // must read back as themselves.
  const std::vector<Case> cases = {
      {"  completed \n", GeeTaskState::Succeeded},
      {"Cancel_Requested", GeeTaskState::Cancelling},
      {"ready", GeeTaskState::Pending},
      {"\xE3\x80\x80RUNNING\xE3\x80\x80", GeeTaskState::Running},
      {"", GeeTaskState::Unknown},
      {"   ", GeeTaskState::Unknown},
      {"CANCELED", GeeTaskState::Unknown},
      {"F\xC3\x84ILED", GeeTaskState::Unknown},
      {"PENDING", GeeTaskState::Pending},
      {"CANCELLING", GeeTaskState::Cancelling},
      {"SUCCEEDED", GeeTaskState::Succeeded},
      {"FAILED", GeeTaskState::Failed},
      {"CANCELLED", GeeTaskState::Cancelled},
      {"UNKNOWN", GeeTaskState::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_gee_task_state(c.text), c.state) << c.text;
}

TEST(GeeTaskSummaryJson, WritesAllSixteenKeysWithNullsForAnEmptyTask) {
  GeeTaskSummary task;
  task.name = "projects/p/operations/o";
  task.operation_id = "o";
  task.state = GeeTaskState::Pending;
  task.state_raw = "READY";
  // Unset optional fields are written as null rather than left out, while an empty destination
  // list becomes [].
  EXPECT_EQ(support::dump_compact(support::to_json(task)),
            R"({"name":"projects/p/operations/o","operationId":"o","description":null,"taskType":null,)"
            R"("state":"PENDING","stateRaw":"READY","progress":0.0,"createTime":null,"updateTime":null,)"
            R"("startTime":null,"endTime":null,"batchEecuUsageSeconds":null,"destinationUris":[],"done":false,)"
            R"("errorCode":null,"errorMessage":null})");
}

TEST(DetectGeeTasksResultJson, WritesTheScopeAndReceiptUnderCamelCaseKeys) {
  DetectGeeTasksResult result;
  result.project_id = "proj-a";
  result.scope = GeeTaskListScope::All;
  result.persist = {.ok = true, .upserted = 0, .archived = 0, .message = "cache"};
  EXPECT_EQ(support::dump_compact(support::to_json(result)),
            R"({"projectId":"proj-a","account":null,"scope":"all","tasks":[],"activeCount":0,)"
            R"("recommendedPollIntervalMs":0,"persist":{"ok":true,"upserted":0,"archived":0,"message":"cache"}})");
}

}  // namespace
}  // namespace tessellar::gee
