#include "services/dashboard/conda/manifests/import_env.hpp"

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "executor/task_test_support.hpp"
#include "services/dashboard/conda/environments/add_conda.hpp"
#include "services/dashboard/conda/manifests/export_env.hpp"
#include "services/dashboard/conda/manifests/portable_env_manifest.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/timings.hpp"
#include "support_lib/conda_fixtures.hpp"
#include "support_lib/files.hpp"
#include "support_lib/private_toolchain.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/mamba_write_lock.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using testing::RecordedEvent;

// An exported manifest of `name` with numpy from conda-forge and defaults and forge3d from pip.
std::string exported_manifest(const std::string& name, const std::string& conda_package = "numpy=1.26.4") {
  // The text ends inside the pip block, so a test can add another pip package by appending a line
  // with the same indentation.
  return "# generated-by: Tessellar export-format=2\n# source-platform: osx-64\nname: " + name +
         "\nchannels:\n  - conda-forge\n  - defaults\ndependencies:\n  - python=3.11\n  - " + conda_package +
         "\n  - pip\n  - pip:\n    - forge3d==0.1.2\n";
}

// Imports onto the external volume USB through the micromamba and python stand-ins, which make
// environments of real files; micromamba's copy of each cleaned manifest lands in `given`.
class ImportTask : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::install_standin_toolchain(toolchain::tessellar_data_dir());
    setenv("STANDIN_CONDA_ENVS", "1", 1);
    setenv("STANDIN_MANIFEST_COPY", given.c_str(), 1);
  }

  error::Result<executor::StartCliTaskResponse> start(std::string yaml,
                                                      std::optional<std::string> override = std::nullopt) {
    // The empty second field is the file path: these imports take their manifest from the text.
    // Without an override the manifest's own name is used.
    return start_import_sandbox_environment(events().emitter(), registry,
                                            {"USB", std::nullopt, std::move(yaml), std::move(override)});
  }

  // The finishing event of the task, once it came.
  nlohmann::ordered_json finished(const std::string& task_id = "import-conda-env-geo") {
    // Matches the task id as well as the event name, because a creation and an import can report
    // to the same recorder.
    const auto is_it = [&](const RecordedEvent& e) {
      return e.name == kCondaCreateFinishedEvent && e.payload.at("taskId") == task_id;
    };
    EXPECT_TRUE(events().wait_for(is_it));
    for (const auto& e : events().named(kCondaCreateFinishedEvent)) {
      if (is_it(e)) return e.payload;
    }
    // Reached only when the wait has already failed. The null value returned makes a later at()
    // throw, so the test cannot carry on as if the event had come.
    return {};
  }

  // Waits for a stage of one task. Tests use it to act at a known point of the import and not
  // after a guessed delay.
  bool progressed(std::string_view message, const std::string& task_id = "import-conda-env-geo") {
    return events().wait_for([&](const RecordedEvent& e) {
      return e.name == executor::kProgressEvent && e.payload.at("message") == message &&
             e.payload.at("taskId") == task_id;
    });
  }

  std::vector<std::string> progress_messages() { return events().texts(executor::kProgressEvent, "message"); }
  std::vector<std::string> lifecycle_statuses() { return events().texts(executor::kLifecycleEvent, "status"); }

  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes{fake};
  fs::path usb = volumes.add("USB");
  fs::path data_root = usb / "Tessellar";
  // Fits a task named geo; a test that overrides the name with another works out its own path.
  fs::path prefix = data_root / "envs" / "geo";
  fs::path cache = data_root / ".import";
  fs::path given = testing::make_temp_dir("given") / "manifests";
  // A fresh recorder per import; the earlier ones stay alive for their tasks.
  testing::EventRecorder& events() { return recorders.back(); }
  // A deque leaves its existing elements where they are when it grows at the end, so an emitter
  // that refers to an earlier recorder stays valid. The registry is declared after it and is
  // therefore destroyed first, while the recorders still exist.
  std::deque<testing::EventRecorder> recorders = std::deque<testing::EventRecorder>(1);
  executor::TaskRegistry registry;
};

std::string result_json(const fs::path& prefix, const std::string& name = "geo") {
  // The field order is part of the expectation, since the events are compared as dumped text.
  return nlohmann::ordered_json{
      {"envName", name}, {"prefix", prefix.string()}, {"pythonPath", (prefix / "bin" / "python").string()}}
      .dump();
}

// One table of the ways an import can end. Each row gives the trouble to cause, the exact
// finishing event, the lifecycle statuses and whether the environment stays on the volume.
TEST_F(ImportTask, OutcomesWithTheStandIns) {
  const std::string mamba_failed = "内部指令未预期终止。状态码: 1 / 信息: 命令返回非零退出状态 (code=1)";
  const std::string integrity = "Conda 环境状态异常。详情: 环境完整性校验失败：未找到 conda-meta 或 Python 可执行文件";
  const std::string pip_failed = "Conda 环境状态异常。详情: pip install 失败: standin: pip-install failed\n";
  // Both fields are in the event whatever the outcome; an empty argument here stands for a null
  // value there.
  const auto finish = [](const char* status, const std::string& result, const std::string& message) {
    return nlohmann::ordered_json{
        {"taskId", "import-conda-env-geo"},
        {"status", status},
        {"result", result.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json::parse(result)},
        {"message", message.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(message)}}
        .dump();
  };
  struct Case {
    const char* what;
    const char* fail = nullptr;
    const char* sleep = nullptr;
    bool no_meta = false;
    bool cancel = false;
    bool short_limit = false;
    std::string finished = {};
    std::vector<std::string> lifecycle = {};
    bool prefix_kept = false;
  };
  // Failing pip is the one failure that keeps the environment and still reports a result: the
  // conda part was complete and verified by then. Failures before that point, a cancellation and a
  // timeout remove the folder.
  const Case cases[] = {
      {.what = "success",
       .finished = finish("finished", result_json(prefix), ""),
       .lifecycle = {"started", "finished"},
       .prefix_kept = true},
      {.what = "micromamba fails",
       .fail = "create:1",
       .finished = finish("failed", "", mamba_failed),
       .lifecycle = {"started", "failed"}},
      {.what = "cancelled",
       .sleep = "create:30000",
       .cancel = true,
       .finished = finish("cancelled", "", "用户取消"),
       .lifecycle = {"started", "cancelled"}},
      {.what = "over the time limit",
       .sleep = "create:30000",
       .short_limit = true,
       .finished = finish("timeout", "", "导入超时"),
       .lifecycle = {"started", "timeout"}},
      {.what = "no conda-meta after micromamba",
       .no_meta = true,
       .finished = finish("failed", "", integrity),
       .lifecycle = {"started", "failed"}},
      {.what = "pip fails",
       .fail = "pip-install:1",
       .finished = finish("failed", result_json(prefix), pip_failed),
       .lifecycle = {"started", "failed"},
       .prefix_kept = true},
  };
  // The timings are shared by the whole process, so the original values are kept to start each row
  // from and to put back after the loop.
  const support::Timings production = support::timings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recorders.emplace_back();
    // A folder left by an earlier row would have the next import refused, because the name would
    // be taken.
    fs::remove_all(prefix);
    // The variables outlive a row, so last time's trouble is cleared before the new one is set.
    for (const char* name : {"STANDIN_ENV_FAIL", "STANDIN_ENV_SLEEP", "STANDIN_ENV_NO_META"}) unsetenv(name);
    if (c.fail != nullptr) setenv("STANDIN_ENV_FAIL", c.fail, 1);
    if (c.sleep != nullptr) setenv("STANDIN_ENV_SLEEP", c.sleep, 1);
    if (c.no_meta) setenv("STANDIN_ENV_NO_META", "1", 1);
    support::Timings timings = production;
    // Only this row gets a one-second limit, which the sleeping create step outlasts.
    if (c.short_limit) timings.environment_step_limit = std::chrono::seconds(1);
    support::override_timings(timings);

    ASSERT_TRUE(start(exported_manifest("geo")));
    if (c.cancel) {
      // This message comes after solvingFromSpec, once micromamba has been started. The
      // cancellation thus hits a running process and not an import that is still in the queue.
      ASSERT_TRUE(progressed("任务已启动"));
      ASSERT_TRUE(registry.cancel_task("import-conda-env-geo"));
    }
    EXPECT_EQ(finished().dump(), c.finished);
    EXPECT_EQ(fs::exists(prefix), c.prefix_kept);
    EXPECT_EQ(lifecycle_statuses(), c.lifecycle);
    // The cleaned manifest went with the task, before the task let go of the write lock.
    std::lock_guard settled(toolchain::mamba_write_lock());
    EXPECT_EQ(testing::folder_entries(cache), std::vector<std::string>{});
    // The id is free again.
    EXPECT_FALSE(registry.cancel_task("import-conda-env-geo"));
  }
  // Later tests in the same process would otherwise run with the last row's timings.
  support::override_timings(production);
}

TEST_F(ImportTask, SuccessReportsEveryStageAndInstallsThePipPackages) {
  ASSERT_TRUE(start(exported_manifest("geo")));
  EXPECT_EQ(finished().at("status"), "finished");
  // The complete sequence in order. The lock is waited for before anything is solved, and pip
  // comes only after the conda environment has been verified.
  EXPECT_EQ(progress_messages(),
            (std::vector<std::string>{"queuingImport", "waitLock", "lockAcquired", "cleanLocks", "solvingFromSpec",
                                      "任务已启动", "verifyingEnv", "installingPip", "importEnvDone"}));
  EXPECT_TRUE(fs::exists(prefix / "conda-meta" / "numpy-1.26.4-0.json"));
  EXPECT_TRUE(fs::exists(prefix / "conda-meta" / "python-3.11-0.json"));
  EXPECT_TRUE(fs::exists(prefix / "lib/python3.11/site-packages/forge3d-0.1.2.dist-info/METADATA"));
  // The finishing event came last, after the task's own lifecycle event.
  EXPECT_EQ(events().events().back().name, kCondaCreateFinishedEvent);
}

TEST_F(ImportTask, AnExportedCpuPytorchComesBackFromThePytorchIndex) {
  // The stand-in pip serves what the package index serves: no "pytorch", and torch only from
  // PyTorch's own index.
  setenv("STANDIN_PIP_INDEX_CHECK", "1", 1);
  const fs::path source = toolchain::tessellar_data_dir() / "envs" / "trained";
  testing::write_conda_env(source, {{"python", "3.11.9"}, {"numpy", "1.26.4"}});
  // Torch is present only as a Python package, without a conda record, so the export lists it in
  // the pip block.
  testing::write_dist_info(source, "torch-2.1.0+cpu.dist-info", "torch", "2.1.0+cpu");
  shell::headless::HeadlessShell shell;
  const auto exported = export_portable_environment(
      {.env_name = "trained", .python_path = (source / "bin/python").string()}, shell.opener());
  ASSERT_TRUE(exported) << exported.error().detail;
  EXPECT_NE(exported->yaml.find("    - torch==2.1.0+cpu\n"), std::string::npos) << exported->yaml;

  const fs::path runs = testing::make_temp_dir("runs") / "record";
  // Set only now, after the export, so that the record covers the import alone.
  setenv("STANDIN_RECORD", runs.c_str(), 1);
  // The exported manifest is named trained; the override brings the import to geo, the folder the
  // fixture's prefix points to.
  ASSERT_TRUE(start(exported->yaml, "geo"));
  EXPECT_EQ(finished().at("status"), "finished") << finished().dump();
  EXPECT_TRUE(fs::exists(prefix / "lib/python3.11/site-packages/torch-2.5.1+cpu.dist-info/METADATA"));
  const std::string recorded = testing::read_file(runs);
  // The index address must stand directly before an unpinned torch, and exactly once.
  EXPECT_EQ(testing::occurrences(recorded, "arg=https://download.pytorch.org/whl/cpu\narg=torch\n"), 1) << recorded;
  EXPECT_EQ(testing::occurrences(recorded, "arg=pytorch"), 0) << recorded;
  EXPECT_EQ(testing::occurrences(recorded, "cpu_ok"), 1) << recorded;
}

TEST_F(ImportTask, ACudaPytorchIsRefusedWithoutAReadyNvidiaDriver) {
  // The added line continues the manifest's pip block. Its cu124 suffix marks a CUDA build, which
  // the +cpu suffix in the test above does not.
  const auto refused = start(exported_manifest("geo") + "    - torch==2.4.0+cu124\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail,
            "未检测到可用的 NVIDIA 驱动，无法安装 CUDA 版 PyTorch，请安装 NVIDIA 驱动或使用 CPU");
  // The refusal comes before the cleaned manifest is written, so the import cache was not even
  // created.
  EXPECT_FALSE(fs::exists(cache));
}

TEST_F(ImportTask, WithoutPipPackagesThereIsNoPipStage) {
  // The manifest names neither channels nor python, and the import accepts it all the same.
  ASSERT_TRUE(start("# generated-by: Tessellar export-format=2\nname: geo\ndependencies:\n  - gdal\n"));
  EXPECT_EQ(finished().at("status"), "finished");
  const auto messages = progress_messages();
  // Two messages are needed at least, or the step back from the end below would leave the list.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(std::vector(messages.end() - 2, messages.end()),
            (std::vector<std::string>{"verifyingEnv", "importEnvDone"}));
}

TEST_F(ImportTask, AnOverrideNamesTheTaskThePrefixAndTheManifest) {
  const fs::path runs = testing::make_temp_dir("runs") / "record";
  setenv("STANDIN_RECORD", runs.c_str(), 1);
  // Holding the lock keeps the task in the queue, which gives the test time to read the cleaned
  // manifest before it is used and removed.
  std::unique_lock held(toolchain::mamba_write_lock());
  auto started = start(exported_manifest("my-env"), "geo1");
  ASSERT_TRUE(started) << error::display_text(started.error());
  EXPECT_EQ(started->task_id, "import-conda-env-geo1");
  // While queued, the cleaned manifest without its pip block waits in the import cache.
  const auto waiting = testing::folder_entries(cache);
  ASSERT_EQ(waiting.size(), 1u);
  // The middle part of the name is left open, since it differs from one request to the next.
  EXPECT_TRUE(waiting[0].starts_with("geo1.") && waiting[0].ends_with(".environment.yml")) << waiting[0];
  const fs::path manifest = cache / waiting[0];
  const std::string cleaned = testing::read_file(manifest);
  // Cuts off the header, which names the platform, and keeps the text from the name line on. The
  // pip block is gone but the plain pip entry stays: conda installs pip itself, and forge3d
  // follows in a stage of its own.
  EXPECT_EQ(cleaned.substr(cleaned.find("\nname: ") + 1),
            "name: geo1\nchannels:\n  - conda-forge\n  - defaults\ndependencies:\n  - python=3.11\n  - numpy=1.26.4\n"
            "  - pip\n");
  held.unlock();

  const fs::path geo1 = data_root / "envs" / "geo1";
  EXPECT_EQ(finished("import-conda-env-geo1").dump(),
            R"j({"taskId":"import-conda-env-geo1","status":"finished","result":)j" + result_json(geo1, "geo1") +
                R"j(,"message":null})j");
  // Micromamba received exactly the text that was waiting in the cache.
  EXPECT_EQ(testing::read_file(given), cleaned);
  const std::string recorded = testing::read_file(runs);
  std::string mamba_args;
  // The arguments are joined into one run of lines closed by cwd=, so their order is checked and
  // none may follow them. The channels are passed explicitly after --override-channels, which
  // makes micromamba ignore configured ones.
  for (const std::string arg : {"create", "-y", "-p", geo1.c_str(), "-f", manifest.c_str(), "--override-channels", "-c",
                                "conda-forge", "-c", "defaults"}) {
    mamba_args += "arg=" + arg + "\n";
  }
  EXPECT_EQ(testing::occurrences(recorded, mamba_args + "cwd="), 1);
  // The root prefix is on the volume, next to envs, and not in the application's data root.
  EXPECT_EQ(testing::occurrences(recorded, "env=MAMBA_ROOT_PREFIX=" + (data_root / "mamba").string() + "\n"), 1);
  EXPECT_EQ(testing::occurrences(recorded, "arg=forge3d==0.1.2\n"), 1);
}

TEST_F(ImportTask, RefusedRequestsStartNothing) {
  // Takes away the toolchain that SetUp installed. The last case needs that, and the first two
  // show that the name and the volume are checked before micromamba is looked for.
  fs::remove_all(toolchain::tessellar_data_dir());
  struct Case {
    const char* what;
    ImportEnvPayload payload;
    std::string error;
    // Tells whether the request got as far as creating the envs folder on the volume, which only
    // the missing micromamba case does.
    bool envs_made;
  };
  const std::string name_rule =
      "Conda 环境状态异常。详情: 环境名「my-env」不符合沙箱规则，请通过 envNameOverride "
      "指定合法名称（最长 10，字母数字下划线）";
  const Case cases[] = {
      {"invalid manifest name", {"USB", std::nullopt, exported_manifest("my-env"), std::nullopt}, name_rule, false},
      {"no volume of that name",
       {"Backup", std::nullopt, exported_manifest("geo"), std::nullopt},
       "未找到名为 Backup 的物理卷",
       false},
      {"no micromamba",
       {"USB", std::nullopt, exported_manifest("geo"), std::nullopt},
       "Conda 环境状态异常。详情: 内置 micromamba 未就绪，请先完成欢迎页环境安装或在该卷安装工具链",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case created, so that the check on envs speaks for this case alone.
    fs::remove_all(data_root);
    const auto started = start_import_sandbox_environment(events().emitter(), registry, c.payload);
    ASSERT_FALSE(started);
    EXPECT_EQ(error::display_text(started.error()), c.error);
    EXPECT_EQ(fs::exists(data_root / "envs"), c.envs_made);
    EXPECT_FALSE(fs::exists(cache));
  }
  // A refusal is told through the return value only; no event was sent in any of the cases.
  EXPECT_TRUE(events().events().empty());
}

TEST_F(ImportTask, AnExistingEntryOfTheNameIsRefused) {
  const std::string taken = "Conda 环境状态异常。详情: 该卷沙箱中已存在名为 'geo' 的环境，请更换名称";
  // An empty folder is enough to occupy the name, and so is the empty file that takes its place
  // below. The check asks whether an entry exists, not whether it is an environment.
  fs::create_directories(prefix);
  auto refused = start(exported_manifest("geo"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(error::display_text(refused.error()), taken);
  fs::remove(prefix);
  testing::write_file(prefix, "");
  refused = start(exported_manifest("geo"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(error::display_text(refused.error()), taken);
  // The refused requests leave just the two base folders and no import cache.
  EXPECT_EQ(testing::folder_entries(data_root), (std::vector<std::string>{"envs", "mamba"}));
}

TEST_F(ImportTask, ARefusedSecondImportLeavesTheQueuedImportsManifest) {
  std::unique_lock held(toolchain::mamba_write_lock());
  ASSERT_TRUE(start(exported_manifest("geo", "numpy=1.26.4")));
  // The first import has to be registered and waiting before the second arrives, so that the two
  // clash over the task id.
  ASSERT_TRUE(progressed("waitLock"));
  // Same name but another package, so the manifest micromamba finally receives shows which request
  // ran.
  const auto twice = start(exported_manifest("geo", "gdal=3.8.4"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(error::display_text(twice.error()), "任务已在运行中，请勿重复提交: import-conda-env-geo");
  // The refused request took its own cleaned manifest away again.
  ASSERT_EQ(testing::folder_entries(cache).size(), 1u);
  held.unlock();

  EXPECT_EQ(finished().at("status"), "finished");
  EXPECT_EQ(testing::occurrences(testing::read_file(given), "  - numpy=1.26.4\n"), 1);
  EXPECT_EQ(testing::occurrences(testing::read_file(given), "gdal"), 0);
  EXPECT_TRUE(fs::exists(prefix / "conda-meta" / "numpy-1.26.4-0.json"));
}

TEST_F(ImportTask, AnEnvironmentACreationMadeWhileTheImportWaitedIsLeftAlone) {
  // Both tasks are queued while the name is still free, so the import passes its first check. It
  // has to look again once it holds the lock, because the creation has made the folder by then.
  std::unique_lock held(toolchain::mamba_write_lock());
  ASSERT_TRUE(start_create_sandbox_environment(
      events().emitter(), {"USB", "geo", "3.12", std::nullopt, std::vector<std::string>{"gdal"}, std::nullopt},
      registry));
  // The import is started only after the creation is seen waiting, since the test needs the
  // creation to go first.
  ASSERT_TRUE(progressed("waitLock", "create-conda-env-geo"));
  ASSERT_TRUE(start(exported_manifest("geo")));
  ASSERT_TRUE(progressed("waitLock"));
  held.unlock();

  EXPECT_EQ(finished("create-conda-env-geo").at("status"), "finished");
  EXPECT_EQ(
      finished().dump(),
      R"j({"taskId":"import-conda-env-geo","status":"failed","result":null,"message":"Conda 环境状态异常。详情: 该卷沙箱中已存在名为 'geo' 的环境，请更换名称"})j");
  // The creation's environment is whole; the import ran no micromamba and removed nothing.
  EXPECT_TRUE(fs::exists(prefix / "conda-meta" / "gdal-1.0.0-0.json"));
  EXPECT_TRUE(fs::exists(prefix / "bin" / "python"));
  EXPECT_EQ(testing::read_file(given), "");
  std::lock_guard settled(toolchain::mamba_write_lock());
  // An import that gives up under the lock still removes its cleaned manifest.
  EXPECT_EQ(testing::folder_entries(cache), std::vector<std::string>{});
  EXPECT_FALSE(registry.cancel_task("import-conda-env-geo"));
}

}  // namespace
}  // namespace tessellar::conda
