/*
 * Checks the Earth Engine task listing: the requests sent to a fake Google service, the repeats
 * after failures, the paging, and how raw operations become ordered task summaries. Tests on the
 * listing fixture build answer bodies from small JSON helpers, run the detection, then read the
 * recorded requests and the captured log. The storage fixture passes such summaries through a
 * migrated test database and reads them back without any request. The remaining tests cover the
 * rules for project ids and the receipt that tells whether a listing was stored.
 */
#include "services/dashboard/gee/detect_gee_task.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/sqlite_probe.hpp"
#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "support/json_record.hpp"
#include "support/timings.hpp"

namespace tessellar::gee {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedAnswer;

constexpr const char* kTaskOperations = "/v1/projects/geo-lab-1/operations";
// The wait doubles from this base, giving 5, 10 and 20 ms. The expected log lines spell these
// numbers out, so they change together with it.
constexpr auto kRetryBase = 5ms;

// `extra` is pasted into the metadata object right after the state, so it has to begin with a
// comma, as in `,"createTime":"2024-01-01"`. Nothing is escaped.
std::string operation(const std::string& id, const std::string& state, const std::string& extra = "") {
  return R"({"name":"projects/geo-lab-1/operations/)" + id + R"(","metadata":{"state":")" + state + "\"" + extra + "}}";
}

// Joins operations that are already JSON text. An empty `next` leaves the token key out, while a
// blank one such as "   " is sent, which lets a test check how blank tokens are treated.
std::string page(const std::vector<std::string>& operations, const std::string& next = "") {
  std::string body = R"({"operations":[)";
  for (std::size_t i = 0; i < operations.size(); ++i) body += (i ? "," : "") + operations[i];
  body += "]";
  if (!next.empty()) body += R"(,"nextPageToken":")" + next + "\"";
  return body + "}";
}

class TaskListing : public ::testing::Test {
 protected:
  void SetUp() override {
    support::Timings fast;
    fast.ee_operations_retry_base = kRetryBase;
    fast.ee_operations_page_pause = 1ms;
    // Long enough for a loaded machine: a late answer asked again would change what is counted.
    fast.google_request_timeout = 30s;
    support::override_timings(fast);
    // The token cache outlives a test. Emptying it makes the number of token requests in a test
    // independent of the tests before it.
    invalidate_access_token();
    google.grant_token();
    testing::write_credentials();
  }
  void TearDown() override {
    support::override_timings({});
    testing::expect_no_secret_logged(log);
  }

  error::Result<DetectGeeTasksResult> list(GeeTaskListScope scope = GeeTaskListScope::All,
                                           const std::string& project = "geo-lab-1") {
    return detect_gee_tasks({project, scope});
  }
  // An unexpected success turns into the text "listed", which fails the comparison without reading
  // an error from a result that has none.
  std::string failure(GeeTaskListScope scope = GeeTaskListScope::All) {
    auto result = list(scope);
    return result ? "listed" : result.error().detail;
  }
  std::vector<std::string> warnings() const { return log.messages("detect_gee_task"); }

  testing::CapturedLog log;
  testing::FakeGoogle google;
};

TEST_F(TaskListing, OnePageWithTheProjectInPathHeaderAndResult) {
  // The blank token counts as the end of the listing, so one request is enough and the result is
  // complete.
  google.answer(kTaskOperations, {200, page({operation("op-1", "RUNNING")}, "   ")});
  auto result = list(GeeTaskListScope::Active, "  geo-lab-1 ");
  ASSERT_TRUE(result.has_value()) << result.error().detail;
  EXPECT_EQ(result->project_id, "geo-lab-1");
  EXPECT_EQ(result->account, std::optional<std::string>("me@example.com"));
  EXPECT_TRUE(result->complete);
  EXPECT_EQ(result->active_count, 1u);
  EXPECT_EQ(result->recommended_poll_interval_ms, 5000u);
  // Listing alone stores nothing, so the receipt starts out as not ok with zero counts until
  // `apply_persist_stats` fills it in.
  EXPECT_EQ(support::to_json(result->persist).dump(), R"({"ok":false,"upserted":0,"archived":0,"message":null})");
  const auto sent = google.requests(kTaskOperations);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query_value("pageSize"), "50");
  // The first request leaves the parameter out altogether and does not send it empty.
  EXPECT_EQ(sent[0].query.count("pageToken"), 0u);
  EXPECT_EQ(sent[0].header("x-goog-user-project"), "geo-lab-1");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + testing::kAccessToken);
  EXPECT_TRUE(log.contains(logs::Level::Info, "detect_gee_task",
                           "EE 任务探测完成 project_id=geo-lab-1 scope=Active total=1 active=1 poll_ms=5000"));
}

TEST_F(TaskListing, OperationsAreNormalised) {
  // Thirteen operations, of which eleven are listed. The one with a blank name and the one without
  // a name are skipped with a warning each, and the rest of the page is kept.
  google.answer(kTaskOperations, {200, R"({"operations":[
      {"name":" projects/geo-lab-1/operations/a ","metadata":{"state":"  cancel_requested ","description":"  spaced  ",
       "type":"EXPORT_IMAGE","createTime":"2024-05-01T00:00:00Z","batchEecuUsageSeconds":12.5,
       "destinationUris":["gs://b/x.tif"]}},
      {"name":"projects/geo-lab-1/operations/b","metadata":{"state":"Ready","description":"   "}},
      {"name":"projects/geo-lab-1/operations/c","metadata":{"state":"EXPLODED"}},
      {"name":"projects/geo-lab-1/operations/d"},
      {"name":"projects/geo-lab-1/operations/e","metadata":{"state":"FAILED"},"error":{"code":3,"message":"bad"}},
      {"name":"projects/geo-lab-1/operations/f","done":false,"metadata":{"state":"FAILED"},"error":{"message":"  "}},
      {"name":"projects/geo-lab-1/operations/g","metadata":{"state":"SUCCEEDED","progress":0.4}},
      {"name":"projects/geo-lab-1/operations/h","metadata":{"state":"RUNNING","progress":1.7}},
      {"name":"projects/geo-lab-1/operations/i","metadata":{"state":"RUNNING","progress":-0.2}},
      {"name":"projects/geo-lab-1/operations/"},
      {"name":"plain-name"},
      {"name":"   "},
      {"metadata":{"state":"RUNNING"}}
    ]})"});
  auto result = list();
  ASSERT_TRUE(result.has_value()) << result.error().detail;
  std::map<std::string, GeeTaskSummary> by_id;
  for (const auto& task : result->tasks) by_id[task.operation_id] = task;
  // Counted on the list and not on the map, since the map would hide two tasks that share an id.
  ASSERT_EQ(result->tasks.size(), 11u);

  const auto& a = by_id["a"];
  EXPECT_EQ(a.name, "projects/geo-lab-1/operations/a");
  // The state is matched without regard to case or surrounding spaces, while the raw text is
  // trimmed but keeps its case. A description keeps its spaces unless it is blank, in which case
  // it is dropped, as in "b".
  EXPECT_EQ(a.state, GeeTaskState::Cancelling);
  EXPECT_EQ(a.state_raw, "cancel_requested");
  EXPECT_EQ(a.description, std::optional<std::string>("  spaced  "));
  EXPECT_EQ(a.task_type, std::optional<std::string>("EXPORT_IMAGE"));
  EXPECT_EQ(a.batch_eecu_usage_seconds, std::optional<double>(12.5));
  EXPECT_EQ(a.destination_uris, std::vector<std::string>{"gs://b/x.tif"});
  EXPECT_FALSE(a.done);
  EXPECT_EQ(by_id["b"].state, GeeTaskState::Pending);
  EXPECT_EQ(by_id["b"].description, std::nullopt);
  // A state that is not recognised does not reject the operation. Its raw text is kept, and
  // "UNKNOWN" stands in when there is no metadata at all.
  EXPECT_EQ(by_id["c"].state, GeeTaskState::Unknown);
  EXPECT_EQ(by_id["c"].state_raw, "EXPLODED");
  EXPECT_EQ(by_id["d"].state_raw, "UNKNOWN");
  // "e" does not say whether it is done, so that follows from its final state, and being done
  // without a progress value gives 1.0 even for a failure. "f" has the same state but says false,
  // which wins, and its progress is then 0.0.
  EXPECT_TRUE(by_id["e"].done);
  EXPECT_EQ(by_id["e"].progress, 1.0);
  EXPECT_EQ(by_id["e"].error_code, std::optional<std::int32_t>(3));
  EXPECT_EQ(by_id["e"].error_message, std::optional<std::string>("bad"));
  EXPECT_FALSE(by_id["f"].done);
  EXPECT_EQ(by_id["f"].progress, 0.0);
  EXPECT_EQ(by_id["f"].error_message, std::nullopt);
  // A progress that is given is kept even for a finished task, but held within 0 and 1: 1.7
  // becomes 1.0 and -0.2 becomes 0.0.
  EXPECT_EQ(by_id["g"].progress, 0.4);
  EXPECT_TRUE(by_id["g"].done);
  EXPECT_EQ(by_id["h"].progress, 1.0);
  EXPECT_EQ(by_id["i"].progress, 0.0);
  // With nothing after the last slash, or no slash at all, the whole name serves as the id.
  EXPECT_EQ(by_id["projects/geo-lab-1/operations/"].name, "projects/geo-lab-1/operations/");
  EXPECT_EQ(by_id["plain-name"].name, "plain-name");
  EXPECT_EQ(log.count(logs::Level::Warn, "detect_gee_task", "跳过无法解析的 operation: 缺少 name"), 2);
}

TEST_F(TaskListing, TheScopeFiltersAndTheOrderPutsActiveTasksFirstNewestFirst) {
  // Date-only and full timestamps are mixed on purpose of ordering: "run-new" comes before the
  // tasks of January, and a task without a time goes last in its group. "run-tie" is only pending
  // but counts as active, which makes four. "odd" has an unrecognised state and lands among the
  // inactive ones.
  const std::string body =
      page({operation("done-old", "SUCCEEDED", R"(,"createTime":"2024-01-01")"),
            operation("run-old", "RUNNING", R"(,"createTime":"2024-01-01")"), operation("run-none", "RUNNING"),
            operation("fail-new", "FAILED", R"(,"createTime":"2024-03-01")"),
            operation("run-new", "RUNNING", R"(,"createTime":"2024-03-01T00:00:00Z")"),
            operation("run-tie", "PENDING", R"(,"createTime":"2024-01-01")"), operation("odd", "WHATEVER")});
  google.answer(kTaskOperations, {200, body});
  const auto ids = [](const DetectGeeTasksResult& result) {
    std::vector<std::string> order;
    for (const auto& task : result.tasks) order.push_back(task.operation_id);
    return order;
  };
  auto all = list(GeeTaskListScope::All);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(ids(*all),
            (std::vector<std::string>{"run-new", "run-old", "run-tie", "run-none", "fail-new", "done-old", "odd"}));
  EXPECT_EQ(all->active_count, 4u);
  auto active = list(GeeTaskListScope::Active);
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(ids(*active), (std::vector<std::string>{"run-new", "run-old", "run-tie", "run-none"}));

  google.answer(kTaskOperations, {200, page({operation("odd", "WHATEVER")})});
  auto unknown = list(GeeTaskListScope::All);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->active_count, 0u);
  // Nothing active means no polling is suggested, where a single active task gives 5000.
  EXPECT_EQ(unknown->recommended_poll_interval_ms, 0u);
}

TEST_F(TaskListing, PagesFollowTheTokenAndStopAtTheFortiethWithoutAnError) {
  google.script(kTaskOperations,
                {{200, page({operation("p1", "RUNNING")}, " t2 ")}, {200, page({operation("p2", "RUNNING")})}});
  auto two = list();
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->tasks.size(), 2u);
  EXPECT_EQ(google.requests(kTaskOperations).at(1).query_value("pageToken"), "t2");

  // Every page repeats the same operation and token. Forty requests give forty tasks, so equal
  // names on different pages are not merged, and only `complete` shows that the listing was cut
  // off.
  google.answer(kTaskOperations, {200, page({operation("again", "RUNNING")}, "more")});
  // The two requests of the first listing are already in the count and have to be taken off.
  const auto before = google.count(kTaskOperations);
  auto capped = list();
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(google.count(kTaskOperations) - before, 40u);
  EXPECT_EQ(capped->tasks.size(), 40u);
  EXPECT_FALSE(capped->complete);
}

TEST_F(TaskListing, RequestsWithoutAnAnswerAreRepeatedWithADoublingWait) {
  auto impatient = support::timings();
  impatient.google_request_timeout = 150ms;
  support::override_timings(impatient);
  // The answer takes 500 ms against a limit of 150 ms, so each of these requests is given up.
  // Three of them are followed by a fourth attempt that succeeds.
  const ScriptedAnswer slow{200, page({}), "application/json", 500ms};
  google.script(kTaskOperations, {slow, slow, slow, {200, page({operation("ok", "RUNNING")})}});
  auto result = list();
  ASSERT_TRUE(result.has_value()) << result.error().detail;
  const auto logged = warnings();
  std::vector<std::string> retries;
  for (const auto& line : logged) {
    if (line.starts_with("EE operations 网络错误第 ")) retries.push_back(line);
  }
  ASSERT_EQ(retries.size(), 3u);
  const std::string address = google.base_url() + kTaskOperations + "?pageSize=50";
  // Only the beginning and the end are compared, because the text between them is the reason for
  // the network failure.
  EXPECT_TRUE(retries[0].starts_with("EE operations 网络错误第 1 次: gcloud 运行遭遇阻碍。详情: 请求 " + address +
                                     " 网络失败: "))
      << retries[0];
  EXPECT_TRUE(retries[0].ends_with("，5ms 后重试"));
  EXPECT_TRUE(retries[1].ends_with("，10ms 后重试"));
  EXPECT_TRUE(retries[2].ends_with("，20ms 后重试"));

  // This one answer serves all attempts, so the listing fails in the end.
  google.script(kTaskOperations, {slow});
  const auto failed = failure();
  EXPECT_TRUE(failed.starts_with("请求 EE operations 失败（已重试 4 次）: gcloud 运行遭遇阻碍。详情: 请求 " + address +
                                 " 网络失败: "))
      << failed;
  // Three more warnings for four attempts: a warning announces a wait, and no wait follows the
  // last attempt.
  EXPECT_EQ(warnings().size(), logged.size() + 3);
}

TEST_F(TaskListing, TooManyRequestsAndServerErrorsAreRepeatedThenJudged) {
  google.script(kTaskOperations, {{429, "{}"}, {200, page({})}});
  ASSERT_TRUE(list().has_value());
  EXPECT_TRUE(log.contains(logs::Level::Warn, "detect_gee_task",
                           "EE operations 第 1 次 HTTP 429 Too Many Requests，5ms 后重试"));

  // The service keeps failing, so after the third wait, 20 ms, the last answer is judged and its
  // message is reported.
  google.script(kTaskOperations, {{503, testing::google_error(503, "backend down")}});
  EXPECT_EQ(failure(), "列出 EE 任务失败 (HTTP 503 Service Unavailable): backend down");
  EXPECT_TRUE(log.contains(logs::Level::Warn, "detect_gee_task",
                           "EE operations 第 3 次 HTTP 503 Service Unavailable，20ms 后重试"));
  // A lasting 429 has a fixed text of its own that asks for slower refreshing.
  google.script(kTaskOperations, {{429, "{}"}});
  EXPECT_EQ(failure(), "Earth Engine 接口触发频控（HTTP 429）：请降低刷新频率后重试");
}

TEST_F(TaskListing, RefusalsOfTheListing) {
  struct Case {
    ScriptedAnswer answer;
    std::string error;
  };
  // A 403 shows Google's message when the body has one and a general hint otherwise. The last body
  // is valid JSON whose "done" has the wrong type, and that fails the whole listing, unlike a page
  // that is not JSON.
  const Case cases[] = {
      {{403, "<html>Forbidden</html>", "text/html"},
       "无权列出 EE 任务（HTTP 403）: 请确认项目已注册 Earth Engine 且账号具备权限"},
      {{403, testing::google_error(403, "Project not registered")},
       "无权列出 EE 任务（HTTP 403）: Project not registered"},
      {{404, "{}"}, "列出 EE 任务失败 (HTTP 404 Not Found): unknown error"},
      {{200, R"({"operations":[{"name":"projects/p/operations/x","done":"yes"}]})"}, "解析 EE operations 响应失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body);
    google.answer(kTaskOperations, c.answer);
    // The streamed `failure()` is evaluated only when the expectation fails, and would then add a
    // request to the count checked below.
    EXPECT_TRUE(failure().starts_with(c.error)) << failure();
  }
  // One request for each case, so none of these answers is repeated.
  EXPECT_EQ(google.count(kTaskOperations), 4u);
}

TEST_F(TaskListing, AnUnauthorisedAnswerEmptiesTheTokenCacheWithoutARepeat) {
  google.answer(kTaskOperations, {401, testing::google_error(401, "expired")});
  EXPECT_EQ(failure(), "Earth Engine 鉴权失败（HTTP 401）：登录可能已过期，请重新登录 gcloud");
  EXPECT_EQ(google.count(kTaskOperations), 1u);
  EXPECT_EQ(google.count("/token"), 1u);
  // Only the side effect counts here. The 401 emptied the token cache, so this call has to fetch a
  // token again and the count rises from one to two.
  failure();
  EXPECT_EQ(google.count("/token"), 2u);
}

TEST_F(TaskListing, APageThatIsNotJsonEndsTheListingEarlyWithoutAnError) {
  // The second page cannot be read, so the listing ends there and keeps the task of the first
  // page. A caller has to look at `complete` to know that more tasks may exist.
  google.script(kTaskOperations,
                {{200, page({operation("seen", "RUNNING")}, "next")}, {200, "<html>maintenance</html>", "text/html"}});
  auto result = list(GeeTaskListScope::Active);
  ASSERT_TRUE(result.has_value()) << result.error().detail;
  EXPECT_EQ(result->tasks.size(), 1u);
  EXPECT_FALSE(result->complete);
  EXPECT_EQ(google.count(kTaskOperations), 2u);
}

TEST_F(TaskListing, AnInvalidProjectIdFailsBeforeReadingAnything) {
  // Without credentials any attempt to read them would fail differently, so the message shows that
  // the project id is checked first.
  std::filesystem::remove(adc_credentials_path(testing::gee_data_dir()));
  auto result = list(GeeTaskListScope::All, "ab");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().detail, "无效的 projectId `ab`：长度须为 6–30");
  EXPECT_TRUE(google.all_requests().empty());
}

TEST(ValidateProjectId, RulesApplyInOrderToTheTrimmedIdAndQuoteItAsGiven) {
  struct Case {
    std::string id;
    std::string outcome;
  };
  // The length is judged first, so "1abc" is refused for its four characters and not for its
  // digit. The first letter and the final "-" come before the allowed characters, which is why
  // "ab_cd-" is refused for its ending. Lengths 6 and 30 are both allowed. " abcde " has seven
  // characters but five after trimming, and the message still quotes it with its spaces.
  const Case cases[] = {
      {"abcdef", "abcdef"},
      {"  geo-lab-1 ", "geo-lab-1"},
      {"abcde", "无效的 projectId `abcde`：长度须为 6–30"},
      {std::string(31, 'a'), "无效的 projectId `" + std::string(31, 'a') + "`：长度须为 6–30"},
      {std::string(30, 'a'), std::string(30, 'a')},
      {"Abcdef", "无效的 projectId `Abcdef`：须以小写字母开头"},
      {"1abc", "无效的 projectId `1abc`：长度须为 6–30"},
      {"ab_cd-", "无效的 projectId `ab_cd-`：不能以 `-` 结尾"},
      {"abc_def", "无效的 projectId `abc_def`：仅允许 a-z / 0-9 / `-`"},
      {"abcDef", "无效的 projectId `abcDef`：仅允许 a-z / 0-9 / `-`"},
      {" abcde ", "无效的 projectId ` abcde `：长度须为 6–30"},
  };
  for (const auto& c : cases) {
    auto checked = validate_project_id(c.id);
    EXPECT_EQ(checked ? *checked : checked.error().detail, c.outcome) << c.id;
  }
}

class StoredTasks : public ::testing::Test {
 protected:
  // Keeps the name and the id in step and takes the raw state from the enum, so the two forms of
  // the state agree.
  GeeTaskSummary task(const std::string& id, GeeTaskState state, std::optional<std::string> created) {
    GeeTaskSummary summary;
    summary.name = "projects/geo-lab-1/operations/" + id;
    summary.operation_id = id;
    summary.state = state;
    summary.state_raw = std::string(gee_task_state_text(state));
    summary.create_time = std::move(created);
    return summary;
  }
  db::Connection conn = db::testing::open_migrated();
};

TEST_F(StoredTasks, TheCachedListingReadsTheOpenRowsInTableOrder) {
  // A project without stored rows is a success and not an error. The account is null, and the
  // receipt is ok with the message "cache", which marks the result as read from the table.
  auto empty = list_cached_gee_tasks(conn, {" geo-lab-1 "});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(support::to_json(*empty).dump(),
            R"({"projectId":"geo-lab-1","account":null,"scope":"all","tasks":[],"activeCount":0,)"
            R"("recommendedPollIntervalMs":0,"persist":{"ok":true,"upserted":0,"archived":0,"message":"cache"}})");

  DetectGeeTasksResult listing;
  listing.project_id = "geo-lab-1";
  listing.scope = GeeTaskListScope::All;
  listing.tasks = {task("old-done", GeeTaskState::Succeeded, "2024-01-01"),
                   task("new-fail", GeeTaskState::Failed, "2024-03-01"), task("running", GeeTaskState::Running, {})};
  ASSERT_TRUE(db::gee::upsert_from_detect(conn, listing).has_value());
  auto stored = list_cached_gee_tasks(conn, {"geo-lab-1"});
  ASSERT_TRUE(stored.has_value());
  std::vector<std::string> order;
  for (const auto& each : stored->tasks) order.push_back(each.operation_id);
  // Newest first, whatever the state: the running task has no creation time and comes last,
  // whereas a live listing puts active tasks first.
  EXPECT_EQ(order, (std::vector<std::string>{"new-fail", "old-done", "running"}));
  EXPECT_EQ(stored->active_count, 1u);
  EXPECT_EQ(stored->recommended_poll_interval_ms, 5000u);

  auto refused = list_cached_gee_tasks(conn, {"ab"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().detail, "无效的 projectId `ab`：长度须为 6–30");
}

TEST(PersistStats, TheReceiptTellsWhatReachedTheTable) {
  testing::CapturedLog log;
  DetectGeeTasksResult result;
  result.project_id = "geo-lab-1";
  apply_persist_stats(result, db::gee::UpsertCounts{3, 1});
  EXPECT_EQ(support::to_json(result.persist).dump(), R"({"ok":true,"upserted":3,"archived":1,"message":null})");
  EXPECT_TRUE(
      log.contains(logs::Level::Info, "detect_gee_task", "EE 任务已落盘 project_id=geo-lab-1 upserted=3 archived=1"));

  // The same result is used again, so the zero counts show that a failed write replaces the
  // earlier receipt. The failure is kept in the receipt and the log.
  apply_persist_stats(result, error::fail(error::AppError::database("disk full")));
  EXPECT_EQ(support::to_json(result.persist).dump(),
            R"({"ok":false,"upserted":0,"archived":0,"message":"本地数据库异常。详情: disk full"})");
  EXPECT_TRUE(log.contains(logs::Level::Warn, "detect_gee_task",
                           "EE 任务落盘失败 project_id=geo-lab-1: 本地数据库异常。详情: disk full"));

  // Storing a listing that was cut short still counts as ok. The note in the message is what tells
  // the reader that the stored tasks may not be all of them.
  result.complete = false;
  apply_persist_stats(result, db::gee::UpsertCounts{1, 0});
  EXPECT_TRUE(result.persist.ok);
  EXPECT_EQ(result.persist.message, std::optional<std::string>(std::string(kIncompleteListingNote)));
}

}  // namespace
}  // namespace tessellar::gee
