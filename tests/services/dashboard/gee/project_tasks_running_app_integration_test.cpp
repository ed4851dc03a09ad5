// The project commands through the bridge of the running application, against the fake Google.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "shell/app_folders.hpp"
#include "support/json_record.hpp"
#include "support/json_text.hpp"
#include "support/timings.hpp"
#include "support_lib/running_app.hpp"

namespace tessellar::gee {
namespace {

using namespace std::chrono_literals;
using support::Json;
using testing::ScriptedAnswer;

constexpr const char* kProject = "/v3/projects/geo-lab-1";
constexpr const char* kConfig = "/v1/projects/geo-lab-1/config";
// A deletion requires a label that starts with "tessellar-" on the project, so this answer makes
// it one that may be deleted.
constexpr const char* kLabelled = R"({"state":"ACTIVE","labels":{"tessellar-purpose":"noncommercial"}})";
// Task ids are built from the action and the trimmed project id: the request below has spaces
// around geo-lab-1, and they do not appear here.
constexpr const char* kCreateTask = "create-gee-project-geo-lab-1";
constexpr const char* kDeleteTask = "delete-gee-project-geo-lab-1";
constexpr const char* kCreate = R"({"payload":{"account":"me@example.com","projectId":" geo-lab-1 ",
    "displayName":"Geo Lab","purpose":"noncommercial","permissionTemplateId":"tpl","roles":["roles/viewer"],
    "enabledApis":["earthengine.googleapis.com"]}})";

ScriptedAnswer registration(const char* state) { return {200, Json{{"registrationState", state}}.dump()}; }

// Runs the whole application against the fake Google, with default answers that let a creation and
// a deletion succeed. Tests replace single answers, send commands as the user interface would, and
// watch events, log lines and saved settings.
class ProjectTasksInTheApp : public ::testing::Test {
 protected:
  void SetUp() override {
    support::Timings fast;
    fast.google_operation_poll = 1ms;
    fast.ee_config_retry_pause = 1ms;
    fast.billing_request_spacing = 1ms;
    fast.ee_registration_poll_interval = 1ms;
    // The poll asks every millisecond but may go on for 20 seconds, so a test can rely on it still
    // running until it is cancelled or sees a registration.
    fast.ee_registration_poll_limit = 20s;
    support::override_timings(fast);
    google.grant_token();
    google.answer("/v3/organizations:search", {200, "{}"});
    google.answer("/v3/projects", {200, R"({"done":true})"});
    google.answer("/v1/projects/geo-lab-1/services:batchEnable", {200, R"({"done":true})"});
    google.answer("/v3/projects/geo-lab-1:getIamPolicy", {200, R"({"etag":"e"})"});
    google.answer("/v3/projects/geo-lab-1:setIamPolicy", {200, "{}"});
    for (const char* service : {"earthengine.googleapis.com", "storage.googleapis.com"}) {
      google.answer(std::string("/v1/projects/geo-lab-1/services/") + service, {200, R"({"state":"ENABLED"})"});
    }
    google.answer("/v1/projects/geo-lab-1/billingInfo", {200, R"({"billingEnabled":false})"});
    // Reading and deleting a project use the same address, so these answers are set by method.
    google.answer("GET", kProject, {200, kLabelled});
    google.answer("DELETE", kProject, {200, "{}"});
    testing::write_credentials();
    config::AppSettings settings;
    // A different current project makes it visible whether a creation takes its place and whether
    // a deletion leaves it alone.
    settings.gcloud.current_project = "old-project";
    testing::store_settings(settings);
    // The application starts last, when timings, answers, credentials and settings are in place
    // for it to read.
    app.emplace();
    app->wait_until_shown();
  }
  void TearDown() override {
    // The application may be absent if SetUp broke off early. It is stopped before the timings go
    // back to their defaults, so its background work does not change pace midway.
    if (app) app->stop();
    support::override_timings({});
  }

  shell::headless::HeadlessShell& shell() { return app->shell(); }
  shell::headless::Answer invoke(const std::string& command, const std::string& args) {
    return shell().invoke_and_wait(command, args);
  }
  // Returns the payloads of all events with this name since the start, oldest first. Nothing is
  // consumed, so a test that awaits a second event must wait for the count to reach two.
  std::vector<Json> events(std::string_view name) {
    std::vector<Json> payloads;
    for (const auto& event : shell().events_named(name)) payloads.push_back(Json::parse(event.payload_json));
    return payloads;
  }
  // Waits for the event and answers its first payload (null after the limit).
  Json wait_for(std::string_view name) {
    // Checks every 5 ms up to 4000 times, which is about 20 seconds.
    for (int i = 0; i < 4000 && shell().events_named(name).empty(); ++i) std::this_thread::sleep_for(5ms);
    const auto seen = events(name);
    return seen.empty() ? Json() : seen.front();
  }
  // Gives the line about 10 seconds to appear, since background work writes the log at its own
  // time.
  bool wait_for_log(std::string_view line) {
    for (int i = 0; i < 2000; ++i) {
      if (testing::read_log_file().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Tasks share one event name, so the statuses are picked by task id. Repeated runs of the same
  // task follow one another in the list.
  std::vector<std::string> lifecycle(std::string_view task_id) {
    std::vector<std::string> statuses;
    for (const auto& event : events("cli-task-lifecycle")) {
      if (event["task_id"] == task_id) statuses.push_back(event["status"]);
    }
    return statuses;
  }

  // Declared before the application and therefore destroyed after it, so the fake is still there
  // while the application shuts down.
  testing::FakeGoogle google;
  std::optional<testing::RunningApp> app;
};

// Follows one project through its life. The creation ends while it is still unregistered, the
// background poll later finds the registration, the status commands confirm it, and the deletion
// clears it as current project.
TEST_F(ProjectTasksInTheApp, AProjectIsCreatedPolledToRegistrationQueriedAndDeleted) {
  // The creation meets NOT_REGISTERED and reports that; the poll goes on until it reaches the
  // third answer. The last answer stays in force, so the status commands further down see it too.
  google.script(kConfig, {registration("NOT_REGISTERED"), registration("NOT_REGISTERED"),
                          registration("REGISTERED_NOT_COMMERCIALLY")});
  const auto started = invoke("create_gee_project_cmd", kCreate);
  ASSERT_TRUE(started.ok) << started.payload_json;
  EXPECT_EQ(Json::parse(started.payload_json), Json::parse(R"({"task_id":"create-gee-project-geo-lab-1"})"));

  const auto finished = wait_for("gee-project-create-finished");
  EXPECT_EQ(finished["taskId"], kCreateTask);
  EXPECT_EQ(finished["status"], "finished");
  EXPECT_EQ(finished["result"]["isRegistered"], false);
  // The service usage role was not in the request, which names only roles/viewer; the creation
  // adds it.
  EXPECT_EQ(finished["result"]["appliedRoles"],
            Json::parse(R"(["roles/serviceusage.serviceUsageConsumer","roles/viewer"])"));
  EXPECT_EQ(finished["message"], nullptr);
  const auto updated = wait_for("gee-project-registration-updated");
  EXPECT_EQ(updated, Json::parse(R"({"taskId":"create-gee-project-geo-lab-1","projectId":"geo-lab-1",
      "isRegistered":true,"registrationState":"REGISTERED_NOT_COMMERCIALLY"})"));
  // This line marks the end of the poll's work, so the event count after it is not taken too
  // early.
  ASSERT_TRUE(wait_for_log("EE 注册后台轮询检测到 REGISTERED project_id=geo-lab-1"));
  EXPECT_EQ(events("gee-project-registration-updated").size(), 1u);
  EXPECT_EQ(lifecycle(kCreateTask), (std::vector<std::string>{"started", "finished"}));
  const auto progress = events("cli-task-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front()["message"], "queuing");
  // An unregistered project ends on this step, and the registration page is opened once for the
  // user. A registered one ends on createProjectDone instead.
  EXPECT_EQ(progress.back()["message"], "eeRegisterPending");
  const auto opened = shell().opener_calls();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].action, shell::headless::OpenerAction::OpenUrl);
  EXPECT_EQ(opened[0].url, google.base_url() + "/register?project=geo-lab-1");
  EXPECT_EQ(testing::stored_settings().gcloud.current_project, "geo-lab-1");

  const auto status = invoke("get_gee_project_status_cmd", R"({"payload":{"projectId":"geo-lab-1"}})");
  ASSERT_TRUE(status.ok) << status.payload_json;
  EXPECT_EQ(Json::parse(status.payload_json)["isRegistered"], true);
  EXPECT_EQ(Json::parse(status.payload_json)["billingAccountId"], nullptr);
  // The payload may also be a list that gives the fields by position.
  const auto check = invoke("check_gee_project_registration_cmd", R"({"payload":["geo-lab-1"]})");
  ASSERT_TRUE(check.ok) << check.payload_json;
  EXPECT_EQ(Json::parse(check.payload_json)["registrationState"], "REGISTERED_NOT_COMMERCIALLY");

  // The first read shows a labelled, active project and allows the deletion. The second comes
  // after it and supplies the lifecycle state that is reported.
  google.script("GET", kProject, {{200, kLabelled}, {200, R"({"state":"DELETE_REQUESTED"})"}});
  const auto deletion = invoke("delete_gee_project_cmd", R"({"payload":{"projectId":"geo-lab-1","extra":1}})");
  ASSERT_TRUE(deletion.ok) << deletion.payload_json;
  EXPECT_EQ(Json::parse(deletion.payload_json)["task_id"], kDeleteTask);
  const auto deleted = wait_for("gee-project-delete-finished");
  EXPECT_EQ(deleted, Json::parse(R"({"taskId":"delete-gee-project-geo-lab-1","status":"finished",
      "result":{"projectId":"geo-lab-1","lifecycleState":"DELETE_REQUESTED","clearedLocalCurrentProject":true,
      "alreadyPendingDeletion":false},"message":null})"));
  EXPECT_EQ(lifecycle(kDeleteTask), (std::vector<std::string>{"started", "finished"}));
  EXPECT_EQ(testing::stored_settings().gcloud.current_project, "");
}

// The poll is cancelled as soon as a deletion is asked for, even though this deletion is then
// refused.
TEST_F(ProjectTasksInTheApp, TheDeletionStopsTheProjectsRunningPoll) {
  // This answer never changes, so the poll cannot end by finding a registration.
  google.answer(kConfig, registration("NOT_REGISTERED"));
  ASSERT_TRUE(invoke("create_gee_project_cmd", kCreate).ok);
  EXPECT_EQ(wait_for("gee-project-create-finished")["status"], "finished");
  ASSERT_TRUE(wait_for_log("EE 注册检测 project_id=geo-lab-1 state=NOT_REGISTERED"));

  // Without its label the project counts as foreign and the deletion fails.
  google.answer("GET", kProject, {200, R"({"state":"ACTIVE","labels":{}})"});
  ASSERT_TRUE(invoke("delete_gee_project_cmd", R"({"payload":{"projectId":"geo-lab-1"}})").ok);
  EXPECT_TRUE(wait_for_log("EE 注册后台轮询已取消 project_id=geo-lab-1 task_id=create-gee-project-geo-lab-1"));
  const auto refused = wait_for("gee-project-delete-finished");
  EXPECT_EQ(refused["status"], "failed");
  EXPECT_EQ(refused["message"],
            "gcloud 运行遭遇阻碍。详情: 项目 `geo-lab-1` 不是由 Tessellar 创建的（缺少 tessellar-* labels），拒绝删除");
  EXPECT_EQ(lifecycle(kDeleteTask), (std::vector<std::string>{"started", "failed"}));
  EXPECT_TRUE(events("gee-project-registration-updated").empty());
  // Proves that no DELETE was sent for the refused project.
  for (const auto& request : google.requests(kProject)) EXPECT_EQ(request.method, "GET");
  EXPECT_NE(testing::read_log_file().find("已取消 EE 注册后台轮询 project_id=geo-lab-1"), std::string::npos);
}

// The slow answer for the project's creation keeps the task running for 300 ms, time for the
// commands that follow. Stopping it is answered without an error but has no effect, as the
// lifecycle ends with finished.
TEST_F(ProjectTasksInTheApp, ARunningCreationIsNeitherRepeatedNorStoppedAndAFailedSaveIsOnlyLogged) {
  google.answer(kConfig, registration("REGISTERED"));
  google.answer("/v3/projects", {200, R"({"done":true})", "application/json", 300ms});
  ASSERT_TRUE(invoke("create_gee_project_cmd", kCreate).ok);
  const auto again = invoke("create_gee_project_cmd", kCreate);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(Json::parse(again.payload_json)["code"], "TASK_ALREADY_RUNNING");
  const auto stopped = invoke("stop_cli_task", R"({"taskId":"create-gee-project-geo-lab-1"})");
  EXPECT_TRUE(stopped.ok) << stopped.payload_json;
  EXPECT_EQ(stopped.payload_json, "null");

  // The settings file cannot be replaced any more.
  const auto settings_file = *shell::application_config_folder() / "settings.json";
  // Must happen while the creation is still running, since the creation saves the new current
  // project later. A folder with content at that path makes the save fail.
  std::filesystem::remove(settings_file);
  std::filesystem::create_directories(settings_file / "blocked");

  const auto finished = wait_for("gee-project-create-finished");
  EXPECT_EQ(finished["status"], "finished");
  EXPECT_EQ(finished["result"]["isRegistered"], true);
  EXPECT_EQ(events("cli-task-progress").back()["message"], "createProjectDone");
  EXPECT_EQ(lifecycle(kCreateTask), (std::vector<std::string>{"started", "finished"}));
  EXPECT_TRUE(wait_for_log("写入 current_project 到 settings.json 失败: "));
  // The project was registered at once, so no poll was started that could send this event.
  EXPECT_TRUE(events("gee-project-registration-updated").empty());

  // Once ended, the same project can be created again; an invalid id is refused at once.
  bool restarted = false;
  // The finished event can arrive slightly before the task id is free again, so the command is
  // repeated for up to about 2 seconds.
  for (int i = 0; i < 400 && !restarted; ++i) {
    restarted = invoke("create_gee_project_cmd", kCreate).ok;
    if (!restarted) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(restarted);
  const auto invalid = invoke("create_gee_project_cmd", R"({"payload":{"account":"a@b","projectId":"Bad-id",
      "displayName":"d","purpose":"x","permissionTemplateId":"t","roles":[],"enabledApis":[]}})");
  EXPECT_FALSE(invalid.ok);
  EXPECT_EQ(Json::parse(invalid.payload_json)["code"], "GCLOUD_AUTH_ERROR");
  // Waits for the restarted creation to end. A total of two also shows that the repeated and the
  // invalid request sent no finished event.
  for (int i = 0; i < 2000 && events("gee-project-create-finished").size() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(events("gee-project-create-finished").size(), 2u);
}

// A 403 on reading the project is taken as already gone, which ends the task as a success without
// a DELETE. The current project is another one and stays.
TEST_F(ProjectTasksInTheApp, TheDeletionClearsOnlyItsOwnCurrentProjectAndRunsOnWhenStopped) {
  google.answer("GET", kProject, {403, testing::google_error(403, "not visible")});
  ASSERT_TRUE(invoke("delete_gee_project_cmd", R"({"payload":[" geo-lab-1 "]})").ok);
  const auto gone = wait_for("gee-project-delete-finished");
  EXPECT_EQ(gone["result"], Json::parse(R"({"projectId":"geo-lab-1","lifecycleState":"NOT_FOUND",
      "clearedLocalCurrentProject":false,"alreadyPendingDeletion":true})"));
  EXPECT_EQ(testing::stored_settings().gcloud.current_project, "old-project");
  for (const auto& request : google.requests(kProject)) EXPECT_EQ(request.method, "GET");

  config::GCloudConfig gcloud;
  // The spaces are deliberate: the comparison with the deleted project has to trim the stored
  // value, or it would not be cleared below.
  gcloud.current_project = " geo-lab-1 ";
  const auto patched = invoke("patch_settings", Json{{"patch", {{"gcloud", support::to_json(gcloud)}}}}.dump());
  ASSERT_TRUE(patched.ok) << patched.payload_json;
  // The delayed first read holds the deletion open for the second command and the stop request.
  google.script("GET", kProject,
                {{200, kLabelled, "application/json", 300ms}, {200, R"({"state":"DELETE_REQUESTED"})"}});
  ASSERT_TRUE(invoke("delete_gee_project_cmd", R"({"payload":{"projectId":"geo-lab-1"}})").ok);
  const auto again = invoke("delete_gee_project_cmd", R"({"payload":{"projectId":"geo-lab-1"}})");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(Json::parse(again.payload_json)["code"], "TASK_ALREADY_RUNNING");
  const auto stopped = invoke("stop_cli_task", R"({"taskId":"delete-gee-project-geo-lab-1"})");
  EXPECT_EQ(stopped.payload_json, "null");
  // The event of the first deletion is still in the list, so waiting for any event would return
  // too soon.
  for (int i = 0; i < 2000 && events("gee-project-delete-finished").size() < 2; ++i) std::this_thread::sleep_for(5ms);
  const auto finished = events("gee-project-delete-finished");
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[1]["status"], "finished");
  EXPECT_EQ(finished[1]["result"]["clearedLocalCurrentProject"], true);
  EXPECT_EQ(testing::stored_settings().gcloud.current_project, "");
  // Both deletions ran under the same task id. The stop request left no trace, and neither did the
  // repeated command.
  EXPECT_EQ(lifecycle(kDeleteTask), (std::vector<std::string>{"started", "finished", "started", "finished"}));
  // The id is checked before a task is started, so the refusal comes back as the answer to the
  // command and not as an event.
  const auto refused = invoke("delete_gee_project_cmd", R"({"payload":{"projectId":"geo-lab-"}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(Json::parse(refused.payload_json)["message"],
            "gcloud 运行遭遇阻碍。详情: 无效的 projectId `geo-lab-`：不能以连字符结尾");
}

}  // namespace
}  // namespace tessellar::gee
