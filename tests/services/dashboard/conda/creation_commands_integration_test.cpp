#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/toolchain_downloads.hpp"
#include "services/dashboard/conda/commands.hpp"
#include "services/welcome/download_stop.hpp"
#include "support_lib/conda_fixtures.hpp"
#include "support_lib/files.hpp"
#include "support_lib/gpu_fixture.hpp"
#include "support_lib/private_toolchain.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// The environment commands as the page reaches them, on the external volume USB, with the
// micromamba and python stand-ins making real environments.
class CreationCommands : public ::testing::Test {
 protected:
  // gtest builds the fixture, and with it the application, before SetUp runs. The variable is
  // therefore in place before a test's first command, though not before the application's own
  // start.
  void SetUp() override {
    ::setenv("STANDIN_CONDA_ENVS", "1", 1);
    app.wait_until_shown();
  }

  // Takes the command's arguments as raw JSON and blocks until the command answers. That is not
  // the end of the work: a started task goes on after the answer and has to be awaited through its
  // event.
  shell::headless::Answer invoke(const char* command, const std::string& args) {
    return app.shell().invoke_and_wait(command, args);
  }

  // The order of these members matters: volumes is built on fake, usb on volumes and prefix on
  // usb. The application comes last, so USB is there before it starts, and it is destroyed before
  // the fakes.
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes{fake};
  fs::path usb = volumes.add("USB");
  // Where an environment "geo" on USB is expected. This only composes the path; nothing is created
  // here, so a test may check that it does not exist.
  fs::path prefix = usb / "Tessellar" / "envs" / "geo";
  testing::RunningApp app;
};

TEST_F(CreationCommands, CreationStartsAndFinishesThroughTheBridge) {
  testing::install_standin_toolchain(toolchain::tessellar_data_dir());
  // The toolchain is already installed, so the leading digit of the name is what gets this request
  // refused.
  const auto refused = invoke("create_conda_environment_cmd",
                              R"({"payload":{"volumeName":"USB","envName":"1geo","pythonVersion":"3.11"}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(
      refused.payload_json,
      R"({"code":"CONDA_ENV_ERROR","message":"Conda 环境状态异常。详情: 环境名称不能以数字开头","success":false})");

  // The array form, in field order.
  const auto started =
      invoke("create_conda_environment_cmd", R"({"payload":["USB","geo","3.12",null,["numpy","forge3d"],null]})");
  // Fatal on purpose: without a started task there would be no finished event to wait for.
  ASSERT_TRUE(started.ok) << started.payload_json;
  EXPECT_EQ(started.payload_json, R"({"task_id":"create-conda-env-geo"})");
  const auto finished = app.wait_for_events("conda-create-finished");
  ASSERT_EQ(finished.size(), 1u);
  // The payload is compared as text, so the order of the keys and the explicit null message are
  // part of what the page is promised.
  EXPECT_EQ(finished[0].payload_json,
            R"({"taskId":"create-conda-env-geo","status":"finished","result":{"envName":"geo","prefix":")" +
                prefix.string() + R"(","pythonPath":")" + (prefix / "bin/python").string() + R"("},"message":null})");
  EXPECT_TRUE(fs::exists(prefix / "conda-meta" / "python-3.12-0.json"));
  EXPECT_TRUE(fs::exists(prefix / "lib/python3.11/site-packages/forge3d-1.0.dist-info/METADATA"));
}

// A user who moved the data root's envs folder to another disk and left a link in its place:
// creation, an edit and deletion work through the link, which stays, like the folder it leads to.
TEST_F(CreationCommands, AnEnvsFolderTheUserLinkedElsewhereServesCreationEditsAndDeletion) {
  testing::install_standin_toolchain(toolchain::tessellar_data_dir());
  const fs::path moved = testing::make_temp_dir("other-disk") / "envs";
  fs::create_directories(moved);
  // Creates Tessellar but not envs: making the link below fails if something already has that
  // name.
  fs::create_directories(usb / "Tessellar");
  fs::create_directory_symlink(moved, usb / "Tessellar" / "envs");

  const auto started = invoke("create_conda_environment_cmd",
                              R"({"payload":{"volumeName":"USB","envName":"geo","pythonVersion":"3.12"}})");
  ASSERT_TRUE(started.ok) << started.payload_json;
  const auto created = app.wait_for_events("conda-create-finished");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(created[0].payload_json).at("status"), "finished") << created[0].payload_json;
  // Looked up at the link's target, which shows that the files went through the link and not into
  // a new folder in its place.
  EXPECT_TRUE(fs::exists(moved / "geo" / "conda-meta" / "python-3.12-0.json"));

  const auto editing = invoke("add_conda_packages_cmd", R"({"payload":["USB","geo",["numpy"],null,null]})");
  ASSERT_TRUE(editing.ok) << editing.payload_json;
  const auto edited = app.wait_for_events("conda-install-finished");
  ASSERT_EQ(edited.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(edited[0].payload_json).at("status"), "finished") << edited[0].payload_json;

  // Deletion names the environment by its python path, given here as the page sees it, through the
  // link. The JSON is built by the library so that the path is escaped properly.
  const auto deleting = invoke(
      "delete_conda_environment_cmd",
      nlohmann::json{{"payload", {{"envName", "geo"}, {"pythonPath", (prefix / "bin" / "python").string()}}}}.dump());
  ASSERT_TRUE(deleting.ok) << deleting.payload_json;
  const auto deleted = app.wait_for_events("conda-delete-finished");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(deleted[0].payload_json).at("status"), "finished") << deleted[0].payload_json;
  EXPECT_FALSE(fs::exists(moved / "geo"));
  // is_symlink looks at the entry itself without following it, so a real folder put in the link's
  // place would fail here.
  EXPECT_TRUE(fs::is_symlink(usb / "Tessellar" / "envs"));
  EXPECT_TRUE(fs::is_directory(moved));
}

TEST_F(CreationCommands, CreationAfterTheToolchainInstall) {
  testing::FakeToolchainDownloads downloads;
  const auto refused =
      invoke("create_conda_and_env_cmd",
             R"({"payload":{"isExe":true,"volumeName":"USB","envName":"geo","pythonVersion":"3.11"}})");
  EXPECT_EQ(
      refused.payload_json,
      R"({"code":"CONDA_ENV_ERROR","message":"Conda 环境状态异常。详情: 当前卷已存在 Conda 可执行文件，请直接创建环境","success":false})");
  // The refusal came before the install began: there is no binary, no progress report and no
  // download request.
  EXPECT_FALSE(fs::exists(toolchain::micromamba_bin(toolchain::tessellar_data_dir())));
  EXPECT_TRUE(app.shell().events_named("welcome-env-progress").empty());
  EXPECT_EQ(downloads.requests(), 0);

  // A bad name is refused only after the install; no task is registered.
  const auto bad_name =
      invoke("create_conda_and_env_cmd", R"({"payload":[false,"USB","geo-1","3.11",null,null,null]})");
  EXPECT_EQ(
      bad_name.payload_json,
      R"({"code":"CONDA_ENV_ERROR","message":"Conda 环境状态异常。详情: 环境名称仅允许英文字母、数字和下划线","success":false})");
  // The binary is there although the request was refused, which proves that the install ran before
  // the name was checked.
  EXPECT_TRUE(fs::exists(toolchain::micromamba_bin(toolchain::tessellar_data_dir())));

  const auto started =
      invoke("create_conda_and_env_cmd",
             R"({"payload":{"isExe":false,"volumeName":"USB","envName":"geo","pythonVersion":"3.11"}})");
  ASSERT_TRUE(started.ok) << started.payload_json;
  EXPECT_EQ(started.payload_json, R"({"task_id":"create-conda-env-geo"})");
  ASSERT_EQ(app.wait_for_events("conda-create-finished").size(), 1u);
  // The install's reports all came before the creation's first event.
  const auto events = app.shell().events();
  // Guards the comparison below: without any install report last_install would stay 0 and could
  // pass for the wrong reason.
  EXPECT_FALSE(app.shell().events_named("welcome-env-progress").empty());
  std::size_t last_install = 0;
  // The size stands for "none seen yet", so the loop records only the first creation event. With
  // install, install, creation, creation the indexes become 1 and 2 and the check holds; a late
  // install report at index 4 would break it.
  std::size_t first_creation = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].event == "welcome-env-progress") last_install = i;
    if (events[i].event == "cli-task-progress" && first_creation == events.size()) first_creation = i;
  }
  EXPECT_LT(last_install, first_creation);
  EXPECT_TRUE(fs::exists(prefix / "conda-meta"));
}

TEST_F(CreationCommands, ACudaBuildOnlyWhereAnNvidiaDriverIsReady) {
  testing::install_standin_toolchain(toolchain::tessellar_data_dir());
  testing::GpuFixture machine;
  // One request serves both attempts, so the state of the machine is the only thing that differs
  // between the refusal and the success.
  const std::string request =
      R"({"payload":{"volumeName":"USB","envName":"geo","pythonVersion":"3.11","initialPackages":["pytorch"],)"
      R"("pytorchVariant":"cuda"}})";
  const auto refused = invoke("create_conda_environment_cmd", request);
  EXPECT_EQ(refused.payload_json,
            R"({"code":"CONDA_ENV_ERROR","message":"Conda 环境状态异常。详情: 未检测到可用的 NVIDIA 驱动，)"
            R"(无法安装 CUDA 版 PyTorch，请安装 NVIDIA 驱动或使用 CPU","success":false})");
  const auto scanned = invoke("scan_gpus_cmd", "{}");
  // Supported with an empty list: the scan itself works and simply finds no GPU yet.
  EXPECT_EQ(scanned.payload_json, R"({"supported":true,"gpus":[]})");

  machine.ready_nvidia_machine();
  const fs::path runs = testing::make_temp_dir("runs") / "record";
  setenv("STANDIN_RECORD", runs.c_str(), 1);
  const auto started = invoke("create_conda_environment_cmd", request);
  ASSERT_TRUE(started.ok) << started.payload_json;
  const auto finished = app.wait_for_events("conda-create-finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_NE(finished[0].payload_json.find(R"("status":"finished")"), std::string::npos) << finished[0].payload_json;
  EXPECT_TRUE(fs::exists(prefix / "lib/python3.11/site-packages/torch-2.5.1+cu124.dist-info/METADATA"));
  const std::string recorded = testing::read_file(runs);
  // Exactly one each: the CUDA package index is passed as an argument once, and the script that
  // tests torch.cuda is run once.
  EXPECT_EQ(testing::occurrences(recorded, "arg=https://download.pytorch.org/whl/cu124\n"), 1) << recorded;
  EXPECT_EQ(testing::occurrences(recorded, "if not torch.cuda.is_available():"), 1) << recorded;
  EXPECT_NE(invoke("scan_gpus_cmd", "{}").payload_json.find(R"("cudaCapable":true)"), std::string::npos);
}

TEST_F(CreationCommands, PackageEditThroughTheBridge) {
  testing::install_standin_toolchain(toolchain::tessellar_data_dir());
  testing::write_conda_env(prefix, {{"python", "3.11.9"}, {"gdal"}});
  // GDAL matches the installed gdal without regard to case, so the wanted list equals what is
  // there and no task starts.
  const auto nothing =
      invoke("add_conda_packages_cmd", R"({"payload":{"volumeName":"USB","envName":"geo","packages":["GDAL"]}})");
  EXPECT_EQ(
      nothing.payload_json,
      R"({"code":"CONDA_ENV_ERROR","message":"Conda 环境状态异常。详情: 包列表无变更：没有需要安装或卸载的包","success":false})");
  // The list is the whole wanted set, not an addition: asking for numpy alone installs numpy and
  // removes gdal. Python is not in the list either, yet it is not reported as removed.
  const auto started = invoke("add_conda_packages_cmd", R"({"payload":["USB","geo",["numpy"],null,null]})");
  ASSERT_TRUE(started.ok) << started.payload_json;
  EXPECT_EQ(started.payload_json, R"({"task_id":"edit-conda-pkgs-geo"})");
  const auto finished = app.wait_for_events("conda-install-finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].payload_json,
            R"({"taskId":"edit-conda-pkgs-geo","status":"finished","result":{"envName":"geo","prefix":")" +
                prefix.string() + R"(","packages":["numpy"],"removed":["gdal"]},"message":null})");
}

TEST_F(CreationCommands, AFailedToolchainInstallStartsNoCreation) {
  testing::FakeToolchainDownloads downloads;
  downloads.fail_micromamba(404);
  const auto failed =
      invoke("create_conda_and_env_cmd",
             R"({"payload":{"isExe":false,"volumeName":"USB","envName":"geo","pythonVersion":"3.11"}})");
  // The parentheses round the URL sit at the edges of the raw strings, and the \n inside is the
  // two characters of a JSON escape, not a line break. A failed download has its own code, unlike
  // the CONDA_ENV_ERROR refusals.
  EXPECT_EQ(failed.payload_json, R"({"code":"IO_EXCEPTION","message":"网络连接或文件读写未能完成。详情: 下载失败 ()" +
                                     downloads.micromamba_url() +
                                     R"(): 服务器返回 HTTP 404\ncurl: (22) The requested URL returned error: 404",)"
                                     R"("success":false})");
  // The install's reports reached the page unchanged, and nothing of a creation followed.
  std::vector<double> fractions;
  for (const auto& e : app.shell().events_named("welcome-env-progress")) {
    const auto payload = nlohmann::json::parse(e.payload_json);
    EXPECT_FALSE(payload.at("isEnvExists").get<bool>());
    fractions.push_back(payload.at("progress"));
  }
  // Just two reports, so progress stopped where the download failed.
  EXPECT_EQ(fractions, (std::vector<double>{0.0, 0.05}));
  EXPECT_TRUE(app.shell().events_named("cli-task-lifecycle").empty());
  EXPECT_TRUE(app.shell().events_named("conda-create-finished").empty());
  EXPECT_FALSE(fs::exists(prefix));

  // No task id was left behind: the same request goes through once the download works.
  downloads.serve_micromamba(testing::micromamba_archive());
  const auto started = invoke("create_conda_and_env_cmd", R"({"payload":[false,"USB","geo","3.11",null,null,null]})");
  ASSERT_TRUE(started.ok) << started.payload_json;
  EXPECT_EQ(app.wait_for_events("conda-create-finished").size(), 1u);
}

// The user's stop (Close in the create dialog, after both downloads) ends the base
// environment's creation under way, and no environment creation follows.
TEST_F(CreationCommands, StoppingTheToolchainInstallAfterItsDownloadsStartsNoCreation) {
  testing::FakeToolchainDownloads downloads;
  // The base environment's creation hangs until it is ended (real environments would answer first).
  // Emptied, not removed, while the application runs (an empty one reads as unset).
  setenv("STANDIN_CONDA_ENVS", "", 1);
  setenv("STANDIN_HANG_ON", "create", 1);
  // The command below blocks this test until the install ends, so the stop has to come from
  // another thread. It polls the progress reports and sends one stop when the base environment's
  // creation is announced.
  std::jthread stopper([this](const std::stop_token& stop) {
    // The jthread's destructor requests a stop and joins, so the polling ends even if the awaited
    // report never appears.
    while (!stop.stop_requested()) {
      for (const auto& e : app.shell().events_named("welcome-env-progress")) {
        if (e.payload_json.find("正在创建 Python 沙箱环境") != std::string::npos) {
          welcome::stop_toolchain_download();
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto stopped =
      invoke("create_conda_and_env_cmd",
             R"({"payload":{"isExe":false,"volumeName":"USB","envName":"geo","pythonVersion":"3.11"}})");
  setenv("STANDIN_HANG_ON", "", 1);
  EXPECT_EQ(stopped.payload_json,
            R"({"code":"CONDA_ENV_ERROR","message":"Conda 环境状态异常。详情: 创建 Python 沙箱已取消: 用户取消",)"
            R"("success":false})");
  EXPECT_TRUE(app.shell().events_named("cli-task-lifecycle").empty());
  // The interrupted base environment leaves no folder behind that a later start could take for a
  // finished one.
  EXPECT_FALSE(fs::exists(toolchain::tessellar_data_dir() / "env"));
  EXPECT_FALSE(fs::exists(prefix));
}

}  // namespace
}  // namespace tessellar::conda
