#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/lab_server.hpp"
#include "support/json_text.hpp"
#include "support/sha256.hpp"
#include "support_lib/fake_diskutil.hpp"
#include "support_lib/files.hpp"
#include "support_lib/home_override.hpp"
#include "support_lib/lab_bundles.hpp"
#include "support_lib/private_envs.hpp"
#include "support_lib/private_toolchain.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/mamba_write_lock.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::synchronize {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Json;

// The lab commands as the page reaches them, against a lab's web server on 127.0.0.1.
class LabCommands : public ::testing::Test {
 protected:
  void SetUp() override { app_.wait_until_shown(); }

  // Commands get their arguments by name, so the payload is wrapped in an object under "payload";
  // the call blocks until the answer is there.
  shell::headless::Answer invoke(const char* command, const Json& payload) {
    return app_.shell().invoke_and_wait(command, Json{{"payload", payload}}.dump());
  }

  testing::LabServer lab_;
  testing::RunningApp app_;
};

TEST_F(LabCommands, AFetchAnswersTheBundleAndItsValidators) {
  const std::string text = testing::lab_bundle_text({}, {testing::named_template_entry("Lab Fresh")});
  lab_.serve("/share/lab.vqs", text, {"\"r1\"", "Wed, 16 Dec 2026 07:00:00 GMT"});

  // The braces build a JSON array here, the positional form of the payload. Neither the null nor
  // the blank string hinders a full answer.
  const auto fetched = invoke("fetch_lab_config_cmd", {lab_.url("/share/lab.vqs"), nullptr, " "});
  ASSERT_TRUE(fetched.ok) << fetched.payload_json;
  const Json expected = {
      {"sourceUrl", lab_.url("/share/lab.vqs")},
      {"notModified", false},
      {"vqsText", text},
      {"etag", "\"r1\""},
      {"lastModified", "Wed, 16 Dec 2026 07:00:00 GMT"},
      {"contentSha256", support::sha256_hex(text).value()},
      {"contentLength", text.size()},
      {"kind", "lab-bundle"},
      {"exportedAt", "1700000000"},
      {"environmentCount", 0},
      {"templateCount", 1},
      {"warnings", Json::array()},
  };
  EXPECT_EQ(support::parse_json(fetched.payload_json).value(), expected);

  const auto unchanged =
      invoke("fetch_lab_config_cmd", {{"url", lab_.url("/share/lab.vqs")}, {"ifNoneMatch", "\"r1\""}});
  ASSERT_TRUE(unchanged.ok) << unchanged.payload_json;
  // Compared as raw text, so the field order counts and absent values must appear as null rather
  // than be left out. The length is 0, while the validators are still filled in.
  EXPECT_EQ(unchanged.payload_json,
            R"({"sourceUrl":")" + lab_.url("/share/lab.vqs") +
                R"(","notModified":true,"vqsText":null,"etag":"\"r1\"","lastModified":"Wed, 16 Dec 2026 07:00:00 GMT",)"
                R"("contentSha256":null,"contentLength":0,"kind":null,"exportedAt":null,"environmentCount":null,)"
                R"("templateCount":null,"warnings":[]})");
}

TEST_F(LabCommands, AValidatorWithALineBreakFailsTheFetchBeforeAnyRequest) {
  lab_.serve("/share/lab.vqs", testing::lab_bundle_text({}, {}), {"\"r1\"", std::nullopt});
  // Sent as a header, the value would break into a second line, X-Injected: 1. It is refused as a
  // whole rather than cut at the break.
  const auto answer =
      invoke("fetch_lab_config_cmd", {{"url", lab_.url("/share/lab.vqs")}, {"ifNoneMatch", "\"v1\"\r\nX-Injected: 1"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(support::parse_json(answer.payload_json).value()["message"],
            "拉取实验室同步包失败: header If-None-Match holds a line break or NUL and was not sent");
  EXPECT_TRUE(lab_.requests().empty());
}

TEST_F(LabCommands, FetchPayloadsAreReadStrictly) {
  const std::string args = "invalid args `payload` for command `fetch_lab_config_cmd`: ";
  struct Case {
    Json payload;
    std::string answer;
  };
  const Case cases[] = {
      {Json::object(), "\"" + args + "missing field `url`\""},
      {"http://x", "\"" + args + "invalid type: string \\\"http://x\\\", expected struct FetchLabConfigPayload\""},
      {{"http://x"}, "\"" + args + "invalid length 1, expected struct FetchLabConfigPayload with 3 elements\""},
      {{"http://x", nullptr, nullptr, 1}, "\"" + args + "invalid length 4, expected fewer elements in array\""},
      {{{"url", "ftp://x/lab.vqs"}},
       R"({"code":"INTERNAL_ERROR","message":"同步地址仅支持 http 或 https","success":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    const auto answer = invoke("fetch_lab_config_cmd", c.payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload_json, c.answer);
  }
}

// The sync as the page reaches it: the lab's web server, the boot disk and one external disk, and the
// micromamba and python stand-ins making the imported environments. Each test has a HOME of its own, so
// templates and environments another test of the same process synced are not there.
class LabSync : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("STANDIN_CONDA_ENVS", "1", 1);
    ::setenv("STANDIN_MANIFEST_COPY", (testing::make_temp_dir("given") / "manifests").c_str(), 1);
    testing::install_standin_toolchain(boot_);
    app_.wait_until_shown();
  }

  shell::headless::Answer invoke(const char* command, const Json& payload) {
    return app_.shell().invoke_and_wait(command, Json{{"payload", payload}}.dump());
  }
  // Reports a failed answer but goes on, since ASSERT cannot be used in a function that returns a
  // value. Text that is not JSON gives null, on which the caller's checks then fail.
  Json sync(const Json& payload) {
    const auto answer = invoke("sync_lab_config_cmd", payload);
    EXPECT_TRUE(answer.ok) << answer.payload_json;
    return support::parse_json(answer.payload_json).value_or(Json());
  }
  // The templates as the page lists them.
  Json listed_templates() {
    const auto answer = invoke("list_conda_templates_cmd", {{"language", "zh-CN"}});
    EXPECT_TRUE(answer.ok) << answer.payload_json;
    return support::parse_json(answer.payload_json).value().at("templates");
  }
  // Relies on a preset being listed first, even after a custom template has been created. Were Geo
  // Lab first, its name would be skipped as known and the import counts would not fit.
  std::string preset_template_name() { return listed_templates().at(0).at("name"); }
  std::vector<std::string> custom_template_names() {
    std::vector<std::string> names;
    for (const auto& summary : listed_templates()) {
      if (summary.at("isCustom")) names.push_back(summary.at("name"));
    }
    return names;
  }
  // The finishing events of these tasks, once each has sent one.
  std::map<std::string, std::string> finished_statuses(const std::vector<std::string>& task_ids) {
    std::map<std::string, std::string> statuses;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Stops at the number of distinct tasks, whichever they are, or after 30 seconds; the caller's
    // comparison of the map shows a task that is missing or unexpected.
    while (statuses.size() < task_ids.size() && std::chrono::steady_clock::now() < deadline) {
      // Reads the whole event list again in each round. Keying by task id allows that: a repeat
      // overwrites its own entry and does not raise the count.
      for (const auto& event : app_.shell().events_named("conda-create-finished")) {
        const auto payload = support::parse_json(event.payload_json).value();
        statuses[payload.at("taskId")] = payload.at("status");
      }
      std::this_thread::sleep_for(10ms);
    }
    return statuses;
  }

  // Member order matters from here on: HOME must point to the temporary directory before the data
  // directory is asked for, and disks_ must exist before the external volume is added to it. The
  // app comes last, so it is built with all of this in place and is the first to be destroyed.
  testing::HomeOverride home_{testing::make_temp_dir("home").c_str()};
  testing::FakeDiskutil disks_;
  const fs::path lab_disk_ = testing::add_external_volume(disks_, "Lab Disk");
  const fs::path boot_ = toolchain::tessellar_data_dir();
  testing::LabServer lab_;
  testing::RunningApp app_;
};

TEST_F(LabSync, AServedBundleSyncsIntoTemplatesAndStartedImports) {
  const auto created = invoke("create_conda_template_cmd", {{"name", "Geo Lab"},
                                                            {"description", "Ours already"},
                                                            {"pythonVersion", "3.11"},
                                                            {"packageNames", {"gdal"}},
                                                            {"language", "zh-CN"}});
  ASSERT_TRUE(created.ok) << created.payload_json;
  const std::string preset = preset_template_name();
  const std::string text =
      testing::lab_bundle_text({testing::lab_environment_entry("labgeo", testing::manifest_text("labgeo")),
                                testing::lab_environment_entry("labrs", testing::manifest_text("labrs"))},
                               {testing::named_template_entry(" geo lab "), testing::named_template_entry(preset),
                                testing::named_template_entry("Lab Fresh")});
  lab_.serve("/share/lab.vqs", text, {"\"r1\"", "Wed, 16 Dec 2026 07:00:00 GMT"});

  const auto fetched = invoke("fetch_lab_config_cmd", {{"url", lab_.url("/share/lab.vqs")}});
  ASSERT_TRUE(fetched.ok) << fetched.payload_json;
  const auto preview = support::parse_json(fetched.payload_json).value();
  EXPECT_EQ(preview.at("environmentCount"), 2);
  EXPECT_EQ(preview.at("templateCount"), 3);  // a fetch changes nothing

  // A blank volume name counts as none, so the internal boot disk is chosen and the environments
  // land under boot_ rather than on Lab Disk.
  const auto synced = sync({{"url", lab_.url("/share/lab.vqs")}, {"volumeName", " "}, {"language", "zh-CN"}});
  // Two of three templates go in: the preset's name does not block an import, the custom Geo Lab
  // does. The environment counts tell how many imports were started, not finished; the task ids
  // tie them to the later events.
  const Json expected = {
      {"sourceUrl", lab_.url("/share/lab.vqs")},
      {"notModified", false},
      {"etag", "\"r1\""},
      {"lastModified", "Wed, 16 Dec 2026 07:00:00 GMT"},
      {"contentSha256", support::sha256_hex(text).value()},
      {"templatesImported", 2},
      {"templatesSkipped", 1},
      {"environmentsStarted", 2},
      {"environmentsSkipped", 0},
      {"environmentTaskIds", {"import-conda-env-labgeo", "import-conda-env-labrs"}},
      {"warnings", {"跳过已存在模版: geo lab"}},
  };
  EXPECT_EQ(synced, expected);
  EXPECT_EQ(custom_template_names(), (std::vector<std::string>{"Geo Lab", preset, "Lab Fresh"}));

  // The imports run to their end through the stand-ins, on the boot disk.
  const auto statuses = finished_statuses({"import-conda-env-labgeo", "import-conda-env-labrs"});
  EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"import-conda-env-labgeo", "finished"},
                                                          {"import-conda-env-labrs", "finished"}}));
  EXPECT_TRUE(fs::is_directory(boot_ / "envs" / "labgeo" / "conda-meta"));
  EXPECT_TRUE(fs::is_directory(boot_ / "envs" / "labrs" / "conda-meta"));

  // The same version again: nothing is touched.
  const auto again = sync({{"url", lab_.url("/share/lab.vqs")}, {"ifNoneMatch", "\"r1\""}});
  // An unchanged bundle is still a success: the hash is null, the counts are zero, and one warning
  // says why nothing was done.
  const Json unchanged = {
      {"sourceUrl", lab_.url("/share/lab.vqs")},
      {"notModified", true},
      {"etag", "\"r1\""},
      {"lastModified", "Wed, 16 Dec 2026 07:00:00 GMT"},
      {"contentSha256", nullptr},
      {"templatesImported", 0},
      {"templatesSkipped", 0},
      {"environmentsStarted", 0},
      {"environmentsSkipped", 0},
      {"environmentTaskIds", Json::array()},
      {"warnings", {"远程同步包未变更（304）"}},
  };
  EXPECT_EQ(again, unchanged);
  EXPECT_EQ(app_.shell().events_named("conda-create-finished").size(), 2u);
}

// Each of the four environments takes a different path: present on the volume, manifest
// unreadable, started, and refused as a duplicate. A skip leaves the sync a success and adds one
// warning, in bundle order.
TEST_F(LabSync, EnvironmentsPresentInvalidOrStartedTwiceAreSkipped) {
  testing::make_private_env(lab_disk_, "labgeo");
  // The last entry is called "dup again" but its manifest says dup. The task id and the warning
  // use the manifest's name, so the two entries collide; for the unreadable manifest the warning
  // uses the entry's name.
  const std::string text =
      testing::lab_bundle_text({testing::lab_environment_entry("labgeo", testing::manifest_text("labgeo")),
                                testing::lab_environment_entry("broken", "not: [a manifest"),
                                testing::lab_environment_entry("dup", testing::manifest_text("dup")),
                                testing::lab_environment_entry("dup again", testing::manifest_text("dup"))},
                               {});
  lab_.serve("/lab.vqs", text);

  // The first import of dup waits for the write lock, so the second finds it
  // still running.
  auto& lock = toolchain::mamba_write_lock();
  lock.lock();
  // The sync answers while the lock is held here, so it must not wait for the imports it starts.
  const auto synced = sync({{"url", lab_.url("/lab.vqs")}, {"volumeName", "Lab Disk"}});
  // Must be released before waiting for the events: the import of dup cannot end while this thread
  // holds the lock.
  lock.unlock();
  EXPECT_EQ(synced.at("environmentsStarted"), 1);
  EXPECT_EQ(synced.at("environmentsSkipped"), 3);
  EXPECT_EQ(synced.at("environmentTaskIds"), Json({"import-conda-env-dup"}));
  ASSERT_EQ(synced.at("warnings").size(), 3u);
  EXPECT_EQ(synced.at("warnings")[0], "跳过已存在环境: labgeo");
  EXPECT_TRUE(synced.at("warnings")[1].get<std::string>().starts_with("跳过环境 `broken`（清单无效）: "))
      << synced.at("warnings")[1];
  EXPECT_EQ(synced.at("warnings")[2],
            "启动环境 `dup` 导入失败: 任务已在运行中，请勿重复提交: "
            "import-conda-env-dup");

  EXPECT_EQ(finished_statuses({"import-conda-env-dup"}),
            (std::map<std::string, std::string>{{"import-conda-env-dup", "finished"}}));
  EXPECT_TRUE(fs::is_directory(lab_disk_ / "envs" / "dup" / "conda-meta"));
}

// Templates are imported before a volume is looked for, and a failure there does not undo them:
// the command fails, yet Lab Fresh stays.
TEST_F(LabSync, WithoutAnyDiskTheSyncFailsAfterItsTemplates) {
  lab_.serve("/lab.vqs",
             testing::lab_bundle_text({testing::lab_environment_entry("labgeo", testing::manifest_text("labgeo"))},
                                      {testing::named_template_entry("Lab Fresh")}));
  disks_.answer("list", "physical", "");
  const auto failed = invoke("sync_lab_config_cmd", {{"url", lab_.url("/lab.vqs")}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.payload_json,
            R"({"code":"INTERNAL_ERROR","message":"未检测到物理卷，系统磁盘表为空或无法解析","success":false})");
  EXPECT_EQ(custom_template_names(), std::vector<std::string>{"Lab Fresh"});
  EXPECT_FALSE(fs::exists(boot_ / "envs" / "labgeo"));
}

TEST_F(LabSync, PayloadsAreReadStrictly) {
  lab_.serve("/lab.vqs", testing::lab_bundle_text({}, {}));
  const std::string args = "invalid args `payload` for command `sync_lab_config_cmd`: ";
  struct Case {
    Json payload;
    bool ok;
    std::string answer;
  };
  // The array form needs all five elements, with null for those not given; two are too few
  // although the url is there. A blank url passes the reading of the arguments and is refused by
  // the command itself.
  const Case cases[] = {
      {Json::object(), false, "\"" + args + "missing field `url`\""},
      {{lab_.url("/lab.vqs"), nullptr},
       false,
       "\"" + args + "invalid length 2, expected struct SyncLabConfigPayload with 5 elements\""},
      {{{"url", " "}}, false, R"({"code":"INTERNAL_ERROR","message":"同步地址不能为空","success":false})"},
      // An empty bundle in the array form: nothing to do, and a success.
      {{lab_.url("/lab.vqs"), nullptr, nullptr, nullptr, nullptr}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    const auto answer = invoke("sync_lab_config_cmd", c.payload);
    EXPECT_EQ(answer.ok, c.ok) << answer.payload_json;
    // An empty expected text means that just the outcome is checked, as for the empty bundle.
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.payload_json, c.answer);
    }
  }
}

}  // namespace
}  // namespace tessellar::synchronize
