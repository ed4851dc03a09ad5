#include "services/dashboard/conda/environments/add_conda.hpp"

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "executor/task_test_support.hpp"
#include "support/json_record.hpp"
#include "support/timings.hpp"
#include "support_lib/captured_log.hpp"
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

// Creations on the external volume USB through the micromamba and python stand-ins, which make
// environments of real files.
class CreationTask : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::install_standin_toolchain(toolchain::tessellar_data_dir());
    // Set before a creation starts, because a child process gets its environment variables at
    // launch.
    setenv("STANDIN_CONDA_ENVS", "1", 1);
  }

  // Submits a creation of "geo" with Python 3.11 in which just the packages vary; the last nullopt
  // leaves the PyTorch variant unset. A refused request comes back as an error from this call,
  // while a failure in the running task arrives as an event.
  error::Result<executor::StartCliTaskResponse> start(std::vector<std::string> packages) {
    return start_create_sandbox_environment(
        events().emitter(), {"USB", "geo", "3.11", std::nullopt, std::move(packages), std::nullopt}, registry);
  }

  // The finishing event, once it came.
  nlohmann::ordered_json finished() {
    // Waits first and then demands exactly one event, so a task that reported its end twice would
    // fail the test. If the wait runs out, the result is a JSON null instead of an access to an
    // empty list.
    const bool came = events().wait_for([](const RecordedEvent& e) { return e.name == kCondaCreateFinishedEvent; });
    EXPECT_TRUE(came);
    const auto sent = events().named(kCondaCreateFinishedEvent);
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? nlohmann::ordered_json() : sent.front().payload;
  }

  // Waits for one exact progress message. Tests use it to act at a known point of a running task,
  // for instance to cancel it in its second step.
  bool progressed(std::string_view message) {
    return events().wait_for([&](const RecordedEvent& e) {
      return e.name == executor::kProgressEvent && e.payload.at("message") == message;
    });
  }

  std::vector<std::string> progress_messages() { return events().texts(executor::kProgressEvent, "message"); }
  std::vector<std::string> lifecycle_statuses() { return events().texts(executor::kLifecycleEvent, "status"); }

  // The order of these members matters: volumes is built from fake, usb from volumes and prefix
  // from usb.
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes{fake};
  fs::path usb = volumes.add("USB");
  fs::path prefix = usb / "Tessellar" / "envs" / "geo";
  // A fresh recorder per creation; the earlier ones stay alive for their tasks.
  testing::EventRecorder& events() { return recorders.back(); }
  // A deque keeps its elements in place when one is added at the end, so emitters of earlier tasks
  // still reach their recorder; a vector could move them. It starts with one element because
  // events() calls back().
  std::deque<testing::EventRecorder> recorders = std::deque<testing::EventRecorder>(1);
  executor::TaskRegistry registry;
};

// Builds the expected result as text. ordered_json keeps the keys in the order written, which
// matters because the tests compare dumped strings.
std::string result_json(const fs::path& prefix, const char* python = "python") {
  return nlohmann::ordered_json{
      {"envName", "geo"}, {"prefix", prefix.string()}, {"pythonPath", (prefix / "bin" / python).string()}}
      .dump();
}

TEST_F(CreationTask, CondaPackagesOnlyRunOneStepAndFinishWithTheResult) {
  auto started = start({"numpy"});
  ASSERT_TRUE(started) << error::display_text(started.error());
  EXPECT_EQ(started->task_id, "create-conda-env-geo");
  const auto payload = finished();
  // Comparing the dumped text also fixes the key order and the presence of "message":null, which a
  // comparison of single fields would miss.
  EXPECT_EQ(payload.dump(), R"j({"taskId":"create-conda-env-geo","status":"finished","result":)j" +
                                result_json(prefix) + R"j(,"message":null})j");
  EXPECT_TRUE(fs::exists(prefix / "conda-meta" / "numpy-1.0.0-0.json"));
  // The whole sequence is compared. A creation of one step sends no "进入阶段" message, since these
  // announce the second step and later ones.
  EXPECT_EQ(progress_messages(), (std::vector<std::string>{"queuing", "waitLock", "lockAcquired", "cleanLocks",
                                                           "prepareEnvDir", "startingMicromamba", "任务已启动",
                                                           "verifyingEnv", "writingEnvMeta", "createEnvDone"}));
  EXPECT_EQ(lifecycle_statuses(), (std::vector<std::string>{"started", "finished"}));
  EXPECT_EQ(events().named(executor::kLifecycleEvent).back().payload.at("exit_code"), 0);
  // The finishing event came after the task's own lifecycle event.
  EXPECT_EQ(events().events().back().name, kCondaCreateFinishedEvent);
}

TEST_F(CreationTask, PypiPackagesAndPytorchAddThreeSteps) {
  const fs::path runs = testing::make_temp_dir("runs") / "record";
  setenv("STANDIN_RECORD", runs.c_str(), 1);
  // These packages need four steps: the creation, the pip install of forge3d, the PyTorch install
  // and the check of PyTorch.
  ASSERT_TRUE(start({"forge3d", "pytorch"}));
  EXPECT_EQ(finished().at("status"), "finished");

  std::vector<std::pair<std::string, double>> stages;
  for (const auto& e : events().named(executor::kProgressEvent)) {
    const std::string message = e.payload.at("message");
    // Keeps just the announcements of a new step. The first step has none, so four steps give
    // three entries, from 2/4 at 0.50 to 4/4 at 0.54.
    if (message.starts_with("进入阶段")) stages.emplace_back(message, e.payload.at("progress"));
  }
  EXPECT_EQ(stages, (std::vector<std::pair<std::string, double>>{
                        {"进入阶段 2/4…", 0.50}, {"进入阶段 3/4…", 0.52}, {"进入阶段 4/4…", 0.54}}));
  const fs::path site = prefix / "lib" / "python3.11" / "site-packages";
  EXPECT_TRUE(fs::exists(site / "forge3d-1.0.dist-info"));
  EXPECT_TRUE(fs::exists(site / "torch-2.5.1+cpu.dist-info"));
  // pip was not requested; it is added to the conda packages because the later steps need it.
  EXPECT_TRUE(fs::exists(prefix / "conda-meta" / "pip-1.0.0-0.json"));
  // pip ran isolated from the user's own Python set-up, with the volume's shared cache.
  const std::string recorded = testing::read_file(runs);
  // The cache setting appears twice, once for each of the two pip installs. The index argument and
  // the OpenMP setting below appear once, so they belong to a single run each.
  EXPECT_EQ(testing::occurrences(recorded, "env=PIP_CACHE_DIR=" + (usb / "Tessellar/mamba/pip-cache").string() + "\n"),
            2);
  EXPECT_EQ(testing::occurrences(recorded, "env=KMP_DUPLICATE_LIB_OK=TRUE\n"), 1);
  EXPECT_EQ(testing::occurrences(recorded, "arg=https://pypi.org/simple\n"), 1);
}

TEST_F(CreationTask, OutcomesOfFailingSteps) {
  // When the creation step itself fails there is no usable environment, so the result is null and
  // the folder is removed.
  const std::string create_failed =
      R"j({"taskId":"create-conda-env-geo","status":"failed","result":null,"message":"内部指令未预期终止。状态码: 1 / 信息: 命令返回非零退出状态 (code=1)"})j";
  // A failure after the creation step is reported as failed too, but with the result filled in and
  // the folder kept, because the base environment is complete by then.
  struct Case {
    const char* name;
    std::vector<std::string> packages;
    // Names the step and its exit code: "check:2" makes the check end with 2, and the same 2 comes
    // back in the message.
    const char* fail;
    std::string finished;
    bool prefix_kept;
  };
  const Case cases[] = {
      {"create fails", {"numpy"}, "create:1", create_failed, false},
      {"pip fails",
       {"forge3d"},
       "pip-install:1",
       R"j({"taskId":"create-conda-env-geo","status":"failed","result":)j" + result_json(prefix) +
           R"j(,"message":"内部指令未预期终止。状态码: 1 / 信息: 命令返回非零退出状态 (code=1)"})j",
       true},
      {"check fails",
       {"pytorch"},
       "check:2",
       R"j({"taskId":"create-conda-env-geo","status":"failed","result":)j" + result_json(prefix) +
           R"j(,"message":"内部指令未预期终止。状态码: 2 / 信息: 命令返回非零退出状态 (code=2)"})j",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder lets finished() find exactly one finishing event; a shared one would still
    // hold those of earlier rounds.
    recorders.emplace_back();
    // The failed pip round keeps its folder, and the next request for the same name would be
    // refused if it were still there.
    fs::remove_all(prefix);
    setenv("STANDIN_ENV_FAIL", c.fail, 1);
    ASSERT_TRUE(start(c.packages));
    EXPECT_EQ(finished().dump(), c.finished);
    EXPECT_EQ(fs::exists(prefix), c.prefix_kept);
    EXPECT_EQ(lifecycle_statuses(), (std::vector<std::string>{"started", "failed"}));
  }
}

TEST_F(CreationTask, CancelDuringThePytorchInstallKeepsTheEnvironment) {
  // The sleep holds the pip step open so that the cancellation meets it while it runs.
  setenv("STANDIN_ENV_SLEEP", "pip-install:30000", 1);
  ASSERT_TRUE(start({"pytorch"}));
  // Stage 2 of 3 means that the creation step is done. Cancelling earlier would test the removal
  // of a partial environment instead.
  ASSERT_TRUE(progressed("进入阶段 2/3…"));
  ASSERT_TRUE(registry.cancel_task("create-conda-env-geo"));
  // A cancelled task reports a null result although the environment stays on disk, unlike a failed
  // pip step, which reports it.
  EXPECT_EQ(finished().dump(),
            R"j({"taskId":"create-conda-env-geo","status":"cancelled","result":null,"message":"用户取消"})j");
  EXPECT_TRUE(fs::exists(prefix / "conda-meta"));
  EXPECT_EQ(lifecycle_statuses(), (std::vector<std::string>{"started", "cancelled"}));
}

TEST_F(CreationTask, AStepOverItsTimeLimitEndsTheCreation) {
  // Copies the current timings and changes one value, so the other limits keep their settings.
  support::Timings shortened = support::timings();
  shortened.environment_step_limit = std::chrono::seconds(1);
  support::override_timings(shortened);
  setenv("STANDIN_ENV_SLEEP", "create:30000", 1);
  ASSERT_TRUE(start({"numpy"}));
  EXPECT_EQ(finished().dump(),
            R"j({"taskId":"create-conda-env-geo","status":"timeout","result":null,"message":"创建超时"})j");
  // The limit ran out in the creation step, so the partial folder is removed, as it is when that
  // step fails.
  EXPECT_FALSE(fs::exists(prefix));
  EXPECT_EQ(lifecycle_statuses(), (std::vector<std::string>{"started", "timeout"}));
}

TEST_F(CreationTask, AFailedIntegrityCheckRollsTheEnvironmentBack) {
  testing::CapturedLog log;
  // The creation step ends normally here, but the environment lacks what the check after it looks
  // for.
  setenv("STANDIN_ENV_NO_META", "1", 1);
  ASSERT_TRUE(start({"numpy"}));
  const std::string message = "Conda 环境状态异常。详情: 环境完整性校验失败：未找到 conda-meta 或 Python 可执行文件";
  EXPECT_EQ(finished().dump(),
            R"j({"taskId":"create-conda-env-geo","status":"failed","result":null,"message":")j" + message + "\"}");
  EXPECT_FALSE(fs::exists(prefix));
  EXPECT_TRUE(log.contains(logs::Level::Warn, "add_conda", "已回滚半成品环境目录: " + prefix.string()));
  const auto lifecycle = events().named(executor::kLifecycleEvent);
  ASSERT_EQ(lifecycle.size(), 2u);
  // exit_code is null because the failure comes from the check of the finished folder and not from
  // the exit status of a program.
  EXPECT_EQ(lifecycle[1].payload.dump(),
            R"j({"task_id":"create-conda-env-geo","status":"failed","exit_code":null,"message":")j" + message + "\"}");
}

TEST_F(CreationTask, AnEnvironmentMadeWhileTheTaskWaitedIsLeftAlone) {
  // Holding the lock here stops the task at "waitLock". As a unique_lock it is also released when
  // a failed assertion leaves the test early.
  std::unique_lock held(toolchain::mamba_write_lock());
  ASSERT_TRUE(start({"numpy"}));
  // The same name is refused while the first creation is registered.
  const auto twice = start({"gdal"});
  ASSERT_FALSE(twice);
  EXPECT_EQ(error::display_text(twice.error()), "任务已在运行中，请勿重复提交: create-conda-env-geo");

  // The environment must appear after the request was accepted, or the request itself would be
  // refused. The task therefore has to look again once it holds the lock.
  ASSERT_TRUE(progressed("waitLock"));
  // An import of the same name got the lock first and made the environment.
  fs::create_directories(prefix / "conda-meta");
  testing::write_file(prefix / "conda-meta" / "python-3.11.9-0.json", "{}");
  held.unlock();
  EXPECT_EQ(
      finished().dump(),
      R"j({"taskId":"create-conda-env-geo","status":"failed","result":null,"message":"Conda 环境状态异常。详情: 该卷沙箱中已存在名为 'geo' 的环境，请更换名称"})j");
  // The roll-back of a failed creation must not reach a folder that the task did not make.
  EXPECT_TRUE(fs::exists(prefix / "conda-meta" / "python-3.11.9-0.json"));
  // The refusal under the lock comes before the "started" event, so listeners get the finishing
  // event without a lifecycle.
  EXPECT_TRUE(lifecycle_statuses().empty());
  // The registration ended with the task.
  EXPECT_FALSE(registry.cancel_task("create-conda-env-geo"));
}

TEST_F(CreationTask, APythonThreeOnlyEnvironmentNamesThatInterpreter) {
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "conda-meta");
  // An empty file is accepted as the interpreter, so finalize_environment looks for the file and
  // does not run it. With no bin/python present, python3 is the name that it reports.
  testing::write_file(prefix / "bin" / "python3", "");
  EXPECT_EQ(nlohmann::ordered_json(support::to_json(finalize_environment("geo", prefix).value())).dump(),
            result_json(prefix, "python3"));
  // conda-meta stays, so the missing interpreter alone causes the error.
  fs::remove(prefix / "bin" / "python3");
  EXPECT_EQ(error::display_text(finalize_environment("geo", prefix).error()),
            "Conda 环境状态异常。详情: 未找到 Python 可执行文件: " + prefix.string());
}

}  // namespace
}  // namespace tessellar::conda
