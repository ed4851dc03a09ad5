/*
 * Runs the export and preview commands through the running app's command bridge and checks both
 * the answers and the files written. The fixture lays out environments in the data directory and
 * on a fake external volume, while templates are created by command and task rows are put straight
 * into the database. One test carries a migration bundle to a second app under another HOME. The
 * other covers refusals, file naming and the lab bundle, which leaves task rows out.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "db/gee/gee_task.hpp"
#include "services/changing/machine_id.hpp"
#include "shell/app_folders.hpp"
#include "support/json_text.hpp"
#include "support_lib/conda_fixtures.hpp"
#include "support_lib/fake_diskutil.hpp"
#include "support_lib/files.hpp"
#include "support_lib/home_override.hpp"
#include "support_lib/private_envs.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::changing {
namespace {

namespace fs = std::filesystem;
using support::Json;

const std::vector<testing::CondaRecord> kGeoRecords = {{"python", "3.11.9"}, {"gdal", "3.8.4"}, {"numpy", "1.26.4"}};

// Stores a listing of the project's tasks as the Earth Engine task command would.
void store_tasks(const std::string& project, const std::vector<std::string>& operations) {
  // Opens the database file in the application data folder directly, so the rows are in place
  // without any call to Earth Engine.
  auto db = db::DbState::open_at(shell::application_data_folder().value() / "data" / "tessellar.db");
  // A fatal assertion leaves only this helper; the calling test carries on and would then fail on
  // its counts.
  ASSERT_TRUE(db) << db.error().detail;
  gee::DetectGeeTasksResult listing;
  listing.project_id = project;
  listing.account = "user@example.com";
  listing.scope = gee::GeeTaskListScope::All;
  for (const auto& operation : operations) {
    gee::GeeTaskSummary task;
    task.name = "projects/" + project + "/operations/" + operation;
    task.operation_id = operation;
    task.state = gee::GeeTaskState::Succeeded;
    task.state_raw = "SUCCEEDED";
    task.progress = 1.0;
    // The same for each task, so rows of one project can only be ordered by their operation id.
    task.create_time = "2024-05-01T10:00:00Z";
    task.destination_uris = {"gs://bucket/" + operation + ".tif"};
    task.done = true;
    listing.tasks.push_back(std::move(task));
  }
  ASSERT_TRUE(db->with_conn([&](db::Connection& conn) { return db::gee::upsert_from_detect(conn, listing); }));
}

class BundleCommands : public ::testing::Test {
 protected:
  // Two environments are expected to travel: geo from the data directory and usb from the volume.
  // The other three entries each exercise a reason to be left out.
  void SetUp() override {
    const auto volume = testing::add_external_volume(disks_, "backup");
    testing::write_conda_env(data_ / "envs" / "geo", kGeoRecords);
    testing::write_conda_env(volume / "envs" / "usb", kGeoRecords);
    testing::write_conda_env(volume / "envs" / "geo", kGeoRecords);  // a namesake on the volume
    testing::write_conda_env(data_ / "envs" / "base", kGeoRecords);  // never travels
    fs::create_directories(data_ / "envs" / "no_meta" / "bin");      // not an environment
    app_.wait_until_shown();
  }

  // Sends the payload under the "payload" key and expects success. An answer that is not valid
  // JSON becomes null, on which a later at() throws and fails the test.
  Json call(const char* command, const Json& payload) {
    const auto answer = app_.shell().invoke_and_wait(command, Json{{"payload", payload}}.dump());
    EXPECT_TRUE(answer.ok) << command << ": " << answer.payload_json;
    return support::parse_json(answer.payload_json).value_or(Json());
  }

  // The counterpart of call for commands that must fail. It returns the raw text, so that tests
  // can compare the error exactly.
  std::string refusal(const char* command, const Json& payload) {
    const auto answer = app_.shell().invoke_and_wait(command, Json{{"payload", payload}}.dump());
    EXPECT_FALSE(answer.ok) << command;
    return answer.payload_json;
  }

  void create_template(const std::string& name, const std::vector<std::string>& packages) {
    call("create_conda_template_cmd", {{"name", name},
                                       {"description", "For " + name},
                                       {"pythonVersion", "3.11"},
                                       {"packageNames", packages},
                                       {"language", "en-US"}});
  }

  const fs::path data_ = toolchain::tessellar_data_dir();
  // Declared before app_, so the fake disks exist before the app is built and are destroyed after
  // it.
  testing::FakeDiskutil disks_;
  testing::RunningApp app_;
};

TEST_F(BundleCommands, AMigrationBundlePreviewsWhatWasExportedAlsoUnderAnotherHome) {
  create_template("Geo", {"gdal", "rasterio"});
  create_template("Climate", {"xarray"});
  // Stored in reverse order, and op-1 appears in both projects. The count of 3 shows that an
  // operation id is unique only within its project.
  store_tasks("proj-a", {"op-2", "op-1"});
  store_tasks("proj-b", {"op-1"});

  const auto target = testing::make_temp_dir("export") / "setup";
  const auto exported = call("export_devices_cmd", {{"outputPath", target.string()}, {"language", "en-US"}});
  // The target has no extension, so .vqn is added to it.
  const auto written = target.string() + ".vqn";
  EXPECT_EQ(exported.at("outputPath"), written);
  EXPECT_EQ(exported.at("environmentCount"), 2);
  EXPECT_EQ(exported.at("templateCount"), 2);
  EXPECT_EQ(exported.at("geeTaskCount"), 3);
  // The volume's geo is skipped in favour of the one in the data directory and reported. Neither
  // base nor no_meta causes a warning.
  EXPECT_EQ(exported.at("warnings"), Json::array({"跳过重复环境名: geo"}));
  const std::string suggested = exported.at("suggestedFilename");
  // Only the first 24 characters of the machine identifier go into the name.
  EXPECT_TRUE(suggested.starts_with("tessellar-migrate-" + machine_identifier().value().substr(0, 24) + "-"))
      << suggested;
  EXPECT_TRUE(suggested.ends_with(".vqn")) << suggested;
  EXPECT_EQ(app_.shell().opener_calls().back().path, fs::path(written));
  // The first app is stopped before HOME changes, so the two never run side by side.
  EXPECT_EQ(app_.stop(), 0);

  // Another installation: a fresh HOME with nothing of the first.
  const auto other_home = testing::make_temp_dir("other-home");
  // Has to come before the second app is built, so that it starts under the new HOME.
  const testing::HomeOverride other_install(other_home.c_str());
  testing::RunningApp other;
  other.wait_until_shown();
  const auto answer =
      other.shell().invoke_and_wait("parse_devices_vqn_cmd", Json{{"payload", {{"filePath", written}}}}.dump());
  ASSERT_TRUE(answer.ok) << answer.payload_json;
  const auto preview = support::parse_json(answer.payload_json).value();
  EXPECT_EQ(preview.at("kind"), "device-migration");
  EXPECT_EQ(preview.at("environmentCount"), 2);
  EXPECT_EQ(preview.at("templateCount"), 2);
  EXPECT_EQ(preview.at("geeTaskCount"), 3);
  EXPECT_EQ(preview.at("sourceBytes"), fs::file_size(written));
  EXPECT_TRUE(preview.at("readyToImport").get<bool>());
  // The data directory is searched first, then the volume in path order.
  std::vector<std::string> environments;
  for (const auto& environment : preview.at("environments")) {
    environments.push_back(environment.at("envName"));
    // The record says 3.11.9; the preview shows major and minor version only.
    EXPECT_EQ(environment.at("pythonVersion"), "3.11");
    EXPECT_TRUE(environment.at("nameValidForSandbox").get<bool>());
  }
  EXPECT_EQ(environments, (std::vector<std::string>{"geo", "usb"}));
  // Templates keep the order in which they were created; sorted by name, Climate would come first.
  EXPECT_EQ(preview.at("templates").at(0).at("templateName"), "Geo");
  EXPECT_EQ(preview.at("templates").at(0).at("packageCount"), 2);
  EXPECT_EQ(preview.at("templates").at(1).at("templateName"), "Climate");
  // Task rows in the table's order: project, then creation time, then operation id.
  std::vector<std::string> tasks;
  for (const auto& task : preview.at("geeTasks")) {
    tasks.push_back(task.at("projectId").get<std::string>() + "/" + task.at("operationId").get<std::string>());
  }
  EXPECT_EQ(tasks, (std::vector<std::string>{"proj-a/op-1", "proj-a/op-2", "proj-b/op-1"}));
  // Same machine, so the preview says so.
  EXPECT_EQ(preview.at("warnings"), Json::array({"换机包来源于本机设备码；导入到本机通常无必要，请确认是否误选"}));
  EXPECT_EQ(other.stop(), 0);
}

TEST_F(BundleCommands, ExportRefusalsAndTheLabBundleThroughTheBridge) {
  store_tasks("proj-a", {"op-1"});
  // A path of blanks counts as no path at all.
  EXPECT_EQ(refusal("export_devices_cmd", {{"saveToDownloads", false}, {"outputPath", "  "}}),
            R"({"code":"INTERNAL_ERROR","message":"未指定 outputPath，且未启用 saveToDownloads","success":false})");
  // A payload of the wrong type is refused with a bare JSON string, not with the object of code,
  // message and success used above.
  EXPECT_EQ(
      refusal("export_devices_cmd", "bundle"),
      R"("invalid args `payload` for command `export_devices_cmd`: invalid type: string \"bundle\", expected struct ExportDevicesPayload")");

  // Twice into Downloads: the second gets the next free name; no task row is carried.
  const auto downloads = testing::test_home() / "Downloads";
  // Leaving saveToDownloads out, or sending null as the next call does, means Downloads; only an
  // explicit false turns it off.
  const auto first = call("export_lab_config_cmd", Json::object());
  const auto second = call("export_lab_config_cmd", {{"saveToDownloads", nullptr}});
  EXPECT_EQ(first.at("outputPath"), (downloads / "tessellar_lab_sync.vqs").string());
  EXPECT_EQ(second.at("outputPath"), (downloads / "tessellar_lab_sync-2.vqs").string());
  // The suggestion stays the plain name even though the file itself got the suffix -2.
  EXPECT_EQ(second.at("suggestedFilename"), "tessellar_lab_sync.vqs");
  EXPECT_EQ(second.at("environmentCount"), 2);
  EXPECT_EQ(second.at("templateCount"), 0);
  EXPECT_EQ(second.at("warnings"), Json::array({"跳过重复环境名: geo"}));

  // The lab bundle is accepted when passed as text. The same file given by path is refused below
  // because of its .vqs extension.
  const auto preview =
      call("parse_devices_vqn_cmd", {{"vqnText", testing::read_file(downloads / "tessellar_lab_sync.vqs")}});
  EXPECT_EQ(preview.at("kind"), "lab-bundle");
  EXPECT_EQ(preview.at("geeTaskCount"), 0);
  const auto lab_file = (downloads / "tessellar_lab_sync.vqs").string();
  const Json refused{
      {"code", "INTERNAL_ERROR"}, {"message", "仅支持 .vqn 换机包（收到 " + lab_file + "）"}, {"success", false}};
  EXPECT_EQ(refusal("parse_devices_vqn_cmd", {{"filePath", lab_file}}), refused.dump());

  const auto json_target = testing::make_temp_dir("lab") / "lab.json";
  // An extension already present is replaced, not extended: lab.json becomes lab.vqs.
  EXPECT_EQ(call("export_lab_config_cmd", {{"outputPath", json_target.string()}, {"saveToDownloads", false}})
                .at("outputPath"),
            (json_target.parent_path() / "lab.vqs").string());
  EXPECT_EQ(refusal("export_lab_config_cmd", {{"saveToDownloads", false}}),
            R"({"code":"INTERNAL_ERROR","message":"未指定 outputPath，且未启用 saveToDownloads","success":false})");
}

}  // namespace
}  // namespace tessellar::changing
