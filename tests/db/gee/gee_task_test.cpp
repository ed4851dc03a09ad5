/*
 * Stores task listings in the gee_tasks table and checks the resulting rows and the two functions
 * that read them back. A test builds tasks with task(), wraps them with listing() and passes them
 * to upsert_from_detect at a chosen time, mostly through store(). It then inspects the table by
 * SQL or through list_open_by_project and list_all_for_migration. Times are offsets from the fixed
 * kT0, so stored milliseconds can be compared exactly. The scope of a listing matters throughout,
 * because only a complete Active listing archives rows that it does not contain.
 */
#include "db/gee/gee_task.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "db/sqlite_probe.hpp"
#include "support/json_record.hpp"
#include "support/json_spans.hpp"
#include "support/json_text.hpp"

namespace tessellar::db::gee {
namespace {

using tessellar::gee::GeeTaskListScope;
using tessellar::gee::GeeTaskState;
using testing::exec;
using testing::scalar;

using testing::Clock;
using testing::kT0;

// kT0 appears in the table as 1700000000000, so at(5000) is stored as 1700000005000. Negative
// offsets give a clock set back.
Clock::time_point at(std::int64_t ms_after_t0) { return kT0 + std::chrono::milliseconds(ms_after_t0); }

GeeTaskSummary task(std::string operation, GeeTaskState state = GeeTaskState::Running) {
  GeeTaskSummary summary;
  // The name copies the operation before the next line moves it away; swapping the two would build
  // the name from a moved-from string.
  summary.name = "projects/proj-a/operations/" + operation;
  summary.operation_id = std::move(operation);
  summary.state = state;
  summary.state_raw = std::string(tessellar::gee::gee_task_state_text(state));
  return summary;
}

// The default scope is Active, which archives open active rows left out of the list. Tests that
// only want to add rows pass All.
DetectGeeTasksResult listing(std::vector<GeeTaskSummary> tasks, GeeTaskListScope scope = GeeTaskListScope::Active,
                             std::string project = "proj-a", std::optional<std::string> account = std::nullopt) {
  DetectGeeTasksResult result;
  result.project_id = std::move(project);
  result.account = std::move(account);
  result.scope = scope;
  result.tasks = std::move(tasks);
  return result;
}

class GeeTaskTable : public ::testing::Test {
 protected:
  // A failure is reported but does not stop the test, which goes on with zero counts. Tests that
  // expect an error call upsert_from_detect directly.
  UpsertCounts store(const DetectGeeTasksResult& result, Clock::time_point now = kT0) {
    auto counts = upsert_from_detect(conn_, result, now);
    EXPECT_TRUE(counts.has_value()) << counts.error().detail;
    return counts.value_or(UpsertCounts{});
  }
  // Both arguments are pasted into the SQL as they are: the expression may be any SQL over the
  // row, and the operation id must not contain a quote.
  std::string column(std::string_view operation, std::string_view expression) {
    return scalar(conn_, fmt::format("SELECT {} FROM gee_tasks WHERE operation_id = '{}'", expression, operation));
  }
  // Joins the ids in the order the listing returned them, so comparing the text checks the order
  // as well.
  std::string open_ids(std::string_view project = "proj-a") {
    auto rows = list_open_by_project(conn_, project);
    EXPECT_TRUE(rows.has_value()) << rows.error().detail;
    std::string ids;
    for (const auto& row : rows.value_or(std::vector<GeeTaskSummary>{}))
      ids += (ids.empty() ? "" : ",") + row.operation_id;
    return ids;
  }

  Connection conn_ = testing::open_migrated();
};

TEST_F(GeeTaskTable, AFirstListingCreatesRowsWithTrimmedKeysAndTheTaskAsRawPayload) {
  // The key is looked up as "op-1" below, so the spaces must be trimmed before storing. The raw
  // payload, in contrast, keeps them, as it records the task as it was received.
  auto first = task("  op-1 ");
  first.name = " projects/proj-a/operations/op-1 ";
  first.description = "export";
  first.destination_uris = {"gs://bucket/a.tif"};
  const auto counts = store(listing({first}, GeeTaskListScope::All, "  Proj-A ", " me@example.com "));

  EXPECT_EQ(counts.upserted, 1u);
  EXPECT_EQ(counts.archived, 0u);
  EXPECT_EQ(column("op-1", "project_id || '|' || name || '|' || account || '|' || state || '|' || done"),
            "Proj-A|projects/proj-a/operations/op-1|me@example.com|RUNNING|0");
  EXPECT_EQ(column("op-1", "first_seen_at_ms || ',' || last_seen_at_ms || ',' || last_synced_at_ms"),
            "1700000000000,1700000000000,1700000000000");
  EXPECT_EQ(column("op-1", "coalesce(archived_at_ms, 'open')"), "open");
  EXPECT_EQ(column("op-1", "destination_uris_json"), R"(["gs://bucket/a.tif"])");
  EXPECT_EQ(column("op-1", "raw_payload_json"),
            R"({"name":" projects/proj-a/operations/op-1 ","operationId":"  op-1 ","description":"export",)"
            R"("taskType":null,"state":"RUNNING","stateRaw":"RUNNING","progress":0.0,"createTime":null,)"
            R"("updateTime":null,"startTime":null,"endTime":null,"batchEecuUsageSeconds":null,)"
            R"("destinationUris":["gs://bucket/a.tif"],"done":false,"errorCode":null,"errorMessage":null})");
}

TEST_F(GeeTaskTable, ALaterListingReplacesTheTaskButKeepsFirstSeenAndAnAccountItDoesNotName) {
  store(listing({task("op-1")}, GeeTaskListScope::All, "proj-a", "me@example.com"));
  auto finished = task("op-1", GeeTaskState::Succeeded);
  finished.progress = 1.0;
  finished.done = true;
  // PROJ-A finds the row stored as proj-a, so the project is matched without regard to case and
  // the first spelling stays. This listing names no account, and the stored one must survive.
  store(listing({finished}, GeeTaskListScope::All, "PROJ-A"), at(5000));

  EXPECT_EQ(scalar(conn_, "SELECT COUNT(*) FROM gee_tasks"), "1");
  EXPECT_EQ(column("op-1", "project_id || '|' || state || '|' || done || '|' || progress || '|' || account"),
            "proj-a|SUCCEEDED|1|1.0|me@example.com");
  EXPECT_EQ(column("op-1", "first_seen_at_ms || ',' || last_seen_at_ms || ',' || last_synced_at_ms"),
            "1700000000000,1700000005000,1700000005000");

  // An account that is named does replace the stored one.
  store(listing({finished}, GeeTaskListScope::All, "proj-a", "other@example.com"), at(6000));
  EXPECT_EQ(column("op-1", "account"), "other@example.com");
}

TEST_F(GeeTaskTable, AnActiveListingArchivesOnlyTheProjectsOpenActiveRowsItNoLongerReturns) {
  store(listing({task("run"), task("pend", GeeTaskState::Pending), task("cancelling", GeeTaskState::Cancelling),
                 task("done", GeeTaskState::Succeeded), task("failed", GeeTaskState::Failed),
                 task("unknown", GeeTaskState::Unknown), task("kept")},
                GeeTaskListScope::All));
  store(listing({task("elsewhere")}, GeeTaskListScope::All, "proj-b"));

  // Of the seven tasks, run, pend and cancelling are in active states and absent from this
  // listing, which gives 3 archived. The done, failed and unknown ones stay open because their
  // states are not active, kept is listed again, and elsewhere belongs to another project.
  const auto counts = store(listing({task("kept")}, GeeTaskListScope::Active, "PROJ-A"), at(100));

  EXPECT_EQ(counts.upserted, 1u);
  EXPECT_EQ(counts.archived, 3u);
  // Without creation times the rows seen at the same moment tie; only the relisted one leads.
  EXPECT_EQ(open_ids().substr(0, 5), "kept,");
  EXPECT_EQ(scalar(conn_,
                   "SELECT group_concat(operation_id) FROM (SELECT operation_id FROM gee_tasks "
                   "WHERE archived_at_ms IS NULL ORDER BY operation_id)"),
            "done,elsewhere,failed,kept,unknown");
  EXPECT_EQ(open_ids("proj-b"), "elsewhere");
  // Archiving sets the archive and sync times but leaves the last known state, so the row still
  // says RUNNING.
  EXPECT_EQ(column("run", "state || ',' || archived_at_ms || ',' || last_synced_at_ms"),
            "RUNNING,1700000000100,1700000000100");
}

TEST_F(GeeTaskTable, EmptyListingsArchiveEveryOpenActiveRowOnlyForTheActiveScope) {
  store(listing({task("a"), task("b", GeeTaskState::Pending), task("c", GeeTaskState::Failed)}, GeeTaskListScope::All));

  // An empty listing of all tasks archives nothing; only the Active scope treats absence as a
  // reason to archive.
  const auto all = store(listing({}, GeeTaskListScope::All));
  EXPECT_EQ(all.upserted, 0u);
  EXPECT_EQ(all.archived, 0u);

  const auto active = store(listing({}, GeeTaskListScope::Active));
  EXPECT_EQ(active.upserted, 0u);
  // The two are a, running, and b, pending. The failed c stays open.
  EXPECT_EQ(active.archived, 2u);
  EXPECT_EQ(open_ids(), "c");
}

TEST_F(GeeTaskTable, AnActiveListingThatStoppedEarlyStoresItsTasksAndArchivesNothing) {
  store(listing({task("a"), task("b", GeeTaskState::Pending)}, GeeTaskListScope::All));
  auto partial = listing({task("a")}, GeeTaskListScope::Active);
  // Marks the listing as cut short. Task b may just not have been reached, so its absence must not
  // archive it.
  partial.complete = false;

  const auto counts = store(partial, at(100));
  EXPECT_EQ(counts.upserted, 1u);
  EXPECT_EQ(counts.archived, 0u);
  EXPECT_EQ(scalar(conn_, "SELECT COUNT(*) FROM gee_tasks WHERE archived_at_ms IS NULL"), "2");
}

TEST_F(GeeTaskTable, AnArchivedTaskListedAgainIsOpenAgainWithItsFirstSeenKept) {
  store(listing({task("op-1")}));
  // The empty Active listing archives op-1. Listing it again below has to clear the archive time
  // without resetting the first seen time.
  store(listing({}), at(10));
  EXPECT_EQ(open_ids(), "");

  store(listing({task("op-1")}), at(20));
  EXPECT_EQ(open_ids(), "op-1");
  EXPECT_EQ(column("op-1", "coalesce(archived_at_ms, 'open') || ',' || first_seen_at_ms"), "open,1700000000000");
}

TEST_F(GeeTaskTable, ATaskListedTwiceIsWrittenAndCountedTwice) {
  auto later = task("op-1", GeeTaskState::Failed);
  const auto counts = store(listing({task("op-1"), later}));
  // The count is of writes, not of distinct rows: two writes end in one row, and the later entry
  // decides its state.
  EXPECT_EQ(counts.upserted, 2u);
  EXPECT_EQ(counts.archived, 0u);
  EXPECT_EQ(scalar(conn_, "SELECT COUNT(*) || ' ' || state FROM gee_tasks"), "1 FAILED");
}

TEST_F(GeeTaskTable, ProgressIsClampedIntoTheUnitRangeWhileThePayloadKeepsItsValue) {
  struct Case {
    std::string operation;
    double progress;
    std::string stored;
  };
  // Finite values go to the nearest bound, so 1.7 becomes 1.0 and -0.2 becomes 0.0. NaN and
  // infinity are not clamped but stored as 0.0.
  const std::vector<Case> cases = {
      {"nan", std::nan(""), "0.0"}, {"neg", -0.2, "0.0"},
      {"over", 1.7, "1.0"},         {"inf", std::numeric_limits<double>::infinity(), "0.0"},
      {"half", 0.5, "0.5"},
  };
  std::vector<GeeTaskSummary> tasks;
  for (const auto& c : cases) {
    tasks.push_back(task(c.operation));
    tasks.back().progress = c.progress;
  }
  store(listing(tasks));
  for (const auto& c : cases) EXPECT_EQ(column(c.operation, "progress"), c.stored) << c.operation;
  EXPECT_EQ(column("over", "json_extract(raw_payload_json, '$.progress')"), "1.7");
}

TEST_F(GeeTaskTable, AFailedListingLeavesTheTableAsItWas) {
  auto negative_usage = task("op-2");
  negative_usage.batch_eecu_usage_seconds = -1.0;
  auto blank_name = task("op-2");
  blank_name.name = " ";
  struct Case {
    std::string_view what;
    DetectGeeTasksResult result;
    std::string_view error;
  };
  // In the blank operation case a valid op-2 comes before the bad task, so the check also shows
  // that no part of a failing listing is kept. All these listings have the Active scope and leave
  // out op-1, which would be archived if any of them went through.
  const std::vector<Case> cases = {
      {"blank project", listing({task("op-2")}, GeeTaskListScope::Active, " \t"), "落盘失败：project_id 为空"},
      {"blank operation", listing({task("op-2"), task(" ")}), "落盘失败：operation_id 为空"},
      {"blank name", listing({blank_name}), "落盘失败：name 为空"},
      {"broken check", listing({negative_usage}),
       "CHECK constraint failed: batch_eecu_usage_seconds IS NULL OR batch_eecu_usage_seconds >= 0.0"},
  };
  store(listing({task("op-1")}));
  for (const auto& c : cases) {
    auto outcome = upsert_from_detect(conn_, c.result, at(50));
    ASSERT_FALSE(outcome.has_value()) << c.what;
    EXPECT_EQ(outcome.error().kind, error::ErrorKind::Database);
    EXPECT_EQ(outcome.error().detail, c.error) << c.what;
    EXPECT_EQ(
        scalar(conn_, "SELECT group_concat(operation_id || ':' || coalesce(archived_at_ms, 'open')) FROM gee_tasks"),
        "op-1:open")
        << c.what;
    // A transaction left open after an error would make the next case start inside it.
    EXPECT_FALSE(conn_.in_transaction());
  }
}

TEST_F(GeeTaskTable, AClockSetBackKeepsTheStoredTimesInOrder) {
  store(listing({task("op-1"), task("op-2")}));
  // One hour before the first listing. Stored as it is, this time would put last seen before first
  // seen, which the table's order checks refuse.
  const auto earlier = at(-3'600'000);

  const auto relisted = upsert_from_detect(conn_, listing({task("op-1")}), earlier);
  ASSERT_TRUE(relisted.has_value()) << relisted.error().detail;
  EXPECT_EQ(relisted->archived, 1u);
  for (const auto* op : {"op-1", "op-2"}) {
    EXPECT_EQ(column(op, "first_seen_at_ms || ',' || last_seen_at_ms || ',' || last_synced_at_ms"),
              "1700000000000,1700000000000,1700000000000")
        << op;
  }
  // The archive time is held at the stored time too, instead of falling an hour before it.
  EXPECT_EQ(column("op-2", "archived_at_ms"), "1700000000000");
}

TEST_F(GeeTaskTable, TheOpenListingReadsRowsNewestCreationFirstAndWithoutCreationLast) {
  auto make = [](std::string op, std::optional<std::string> created) {
    auto t = task(std::move(op));
    t.create_time = std::move(created);
    return t;
  };
  store(listing({make("empty", ""), make("old", "2024-01-01T00:00:00Z"), make("none-early", std::nullopt)},
                GeeTaskListScope::All));
  // Stored 10 ms later than the first three, so none-late was seen after none-early. That decides
  // their order, as neither has a creation time.
  store(listing({make("new", "2024-06-01T00:00:00Z"), make("none-late", std::nullopt)}, GeeTaskListScope::All), at(10));
  // An empty creation text sorts with the missing ones, ahead of NULL in the descending order.
  EXPECT_EQ(open_ids(" PROJ-A "), "new,old,empty,none-late,none-early");
  // A blank project yields an empty list here, while storing under a blank project is an error.
  EXPECT_EQ(open_ids(" "), "");
}

TEST_F(GeeTaskTable, TheOpenListingMapsEveryColumnAndToleratesBadDestinationLists) {
  auto full = task("full", GeeTaskState::Cancelling);
  full.description = "d";
  full.task_type = "EXPORT_IMAGE";
  full.state_raw = "CANCEL_REQUESTED";
  full.progress = 0.25;
  full.create_time = "c";
  full.update_time = "u";
  full.start_time = "s";
  full.end_time = "e";
  full.batch_eecu_usage_seconds = 12.5;
  full.destination_uris = {"gs://x", "gs://y"};
  full.done = true;
  full.error_code = 3;
  full.error_message = "bad";
  // Only full has a creation time, so it comes first in the listing; the loop at the end relies on
  // the other two following it.
  store(listing({full, task("object"), task("number")}));
  exec(conn_, "UPDATE gee_tasks SET destination_uris_json = '[{\"a\": \"b\"}]' WHERE operation_id = 'object'");
  exec(conn_, "UPDATE gee_tasks SET destination_uris_json = '[\"gs://z\", 1]' WHERE operation_id = 'number'");

  auto rows = list_open_by_project(conn_, "proj-a");
  ASSERT_TRUE(rows.has_value()) << rows.error().detail;
  ASSERT_EQ(rows->size(), 3u);
  const auto& read = rows->front();
  // Comparing both sides as JSON covers every written field at once, so a mixed-up column would
  // show.
  EXPECT_EQ(support::dump_compact(support::to_json(read)), support::dump_compact(support::to_json(full)));
  for (std::size_t i = 1; i < 3; ++i) EXPECT_TRUE((*rows)[i].destination_uris.empty()) << (*rows)[i].operation_id;
}

TEST_F(GeeTaskTable, AnUnreadableRowFailsTheWholeListing) {
  store(listing({task("a"), task("b")}));
  // 3000000000 is above 2147483647, the largest 32-bit signed integer. SQLite stores it without
  // complaint, so the error appears only on reading, and row a is not returned either.
  exec(conn_, "UPDATE gee_tasks SET error_code = 3000000000 WHERE operation_id = 'b'");
  auto rows = list_open_by_project(conn_, "proj-a");
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().detail, "Integer 3000000000 out of range at index 14");

  // The column accepts text as well, which gives a type error. The index is 15 here and 14 above
  // because the two functions read the column at different positions.
  exec(conn_, "UPDATE gee_tasks SET error_code = 'x' WHERE operation_id = 'b'");
  auto all = list_all_for_migration(conn_);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().detail, "Invalid column type Text at index: 15, name: error_code");
}

TEST_F(GeeTaskTable, TheMigrationListingReturnsEveryRowGroupedByProject) {
  auto make = [](std::string op, std::optional<std::string> created) {
    auto t = task(std::move(op));
    t.create_time = std::move(created);
    return t;
  };
  store(listing({make("b-late", "2024-02"), make("b-none", std::nullopt), make("b-early", "2024-01")},
                GeeTaskListScope::All, "Beta"));
  store(listing({make("a-2", std::nullopt), make("a-1", std::nullopt)}, GeeTaskListScope::All, "alpha", "me@x"));
  // An empty Active listing archives both alpha tasks, so the reading below also proves that
  // archived rows are included.
  store(listing({}, GeeTaskListScope::Active, "alpha"), at(7));

  auto rows = list_all_for_migration(conn_);
  ASSERT_TRUE(rows.has_value()) << rows.error().detail;
  std::vector<std::string> order;
  for (const auto& row : *rows) order.push_back(row.project_id + "/" + row.operation_id);
  // alpha comes before Beta, which needs an order without regard to case, since a capital B sorts
  // ahead of a small a by bytes. Within a project the earliest creation comes first and missing
  // ones last. a-2 was listed before a-1, so the order of listing does not break the tie.
  EXPECT_EQ(order, (std::vector<std::string>{"alpha/a-1", "alpha/a-2", "Beta/b-early", "Beta/b-late", "Beta/b-none"}));

  const auto& archived = rows->front();
  EXPECT_EQ(archived.archived_at_ms, std::optional<std::int64_t>(1'700'000'000'007));
  EXPECT_EQ(archived.account, std::optional<std::string>("me@x"));
  EXPECT_EQ(archived.state, "RUNNING");
  EXPECT_EQ(archived.destination_uris_json, "[]");
  EXPECT_EQ(archived.first_seen_at_ms, 1'700'000'000'000);
  EXPECT_EQ(archived.last_synced_at_ms, 1'700'000'000'007);
  EXPECT_TRUE(archived.raw_payload_json.has_value());
}

TEST(GeeTaskMigrationRowJson, WritesEveryKeyInColumnOrder) {
  GeeTaskMigrationRow row;
  row.project_id = "p";
  row.operation_id = "o";
  row.name = "n";
  row.state = "FAILED";
  row.state_raw = "FAILED";
  row.progress = 1.0;
  row.done = true;
  row.destination_uris_json = "[]";
  row.error_code = 9;
  row.first_seen_at_ms = 1;
  row.last_seen_at_ms = 2;
  row.last_synced_at_ms = 3;
  // The destinations stay a string that holds JSON, not a nested array, and unset optional columns
  // are written as null.
  EXPECT_EQ(support::dump_compact(support::to_json(row)),
            R"({"projectId":"p","operationId":"o","name":"n","description":null,"taskType":null,"state":"FAILED",)"
            R"("stateRaw":"FAILED","progress":1.0,"done":true,"createTime":null,"updateTime":null,"startTime":null,)"
            R"("endTime":null,"batchEecuUsageSeconds":null,"destinationUrisJson":"[]","errorCode":9,)"
            R"("errorMessage":null,"account":null,"firstSeenAtMs":1,"lastSeenAtMs":2,"lastSyncedAtMs":3,)"
            R"("archivedAtMs":null,"rawPayloadJson":null})");
}

TEST(GeeTaskMigrationRowJson, ReadsRequiredKeysStrictlyAndSkipsUnknownOnes) {
  // Leaves out lastSyncedAtMs on purpose; each case adds it or reports it as missing. Progress 2
  // and a last seen time before the first seen one break the table's rules, yet they must be read,
  // as those checks belong to the table.
  const std::string required =
      R"("projectId":"p","operationId":"o","name":"n","state":"X","stateRaw":"x","progress":2,"done":false,)"
      R"("destinationUrisJson":"{}","firstSeenAtMs":5,"lastSeenAtMs":4)";
  auto read = [](const std::string& body) {
    auto parsed = support::parse_json("{" + body + "}");
    EXPECT_TRUE(parsed.has_value());
    return support::from_json<GeeTaskMigrationRow>(*parsed);
  };

  // An unknown key is skipped even with nested content. An optional field may be null, like
  // archivedAtMs, or absent, like errorCode.
  auto full = read(required + R"(,"lastSyncedAtMs":6,"extra":[1,{"a":null}],"archivedAtMs":null)");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->progress, 2.0);
  EXPECT_EQ(full->error_code, std::nullopt);
  EXPECT_EQ(full->last_synced_at_ms, 6);

  EXPECT_EQ(read(required).error(), "missing field `lastSyncedAtMs`");
  // The repeated key is refused by the parser itself, before any row is built from the text.
  EXPECT_EQ(support::parse_json_with_spans("{" + required + R"(,"lastSyncedAtMs":6,"name":"m"})").error().message,
            "duplicate field `name`");
}

}  // namespace
}  // namespace tessellar::db::gee
