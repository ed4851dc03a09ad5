#include "services/dashboard/conda/edit_packages.hpp"

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "executor/task_test_support.hpp"
#include "services/dashboard/conda/geo_catalog.hpp"
#include "services/welcome/mamba_write_lock.hpp"
#include "services/welcome/toolchain_paths.hpp"
#include "support/text.hpp"
#include "support_lib/conda_fixtures.hpp"
#include "support_lib/files.hpp"
#include "support_lib/private_toolchain.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using testing::RecordedEvent;

// The display text of a Conda error starts with this, and the detail follows.
const std::string kConda = "Conda 环境状态异常。详情: ";

// Edits of the environment geo on the external volume USB, made of real files; the stand-ins
// run the steps.
class PackageEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::install_standin_toolchain(welcome::tessellar_data_dir());
    setenv("STANDIN_CONDA_ENVS", "1", 1);
  }

  // The environment's interpreter is the python stand-in.
  void environment(const std::vector<testing::CondaRecord>& records) {
    testing::write_conda_env(prefix, records);
    // Overwriting is needed because a test may build the environment twice in the same prefix, as
    // the failed edits do, and the copy would otherwise fail on the existing file.
    fs::copy_file(testing::standin("micromamba"), prefix / "bin" / "python", fs::copy_options::overwrite_existing);
  }

  // Plans without starting a task, so neither the lock nor the registry is involved and the result
  // can be read at once.
  error::Result<PreparedInstall> plan(Names packages, std::optional<std::string> variant = std::nullopt) {
    return prepare_add_packages({"USB", "geo", std::move(packages), std::nullopt, std::move(variant)});
  }

  // Each step as "kind: args after the fixed options".
  static Names steps_of(const PreparedInstall& plan) {
    Names out;
    for (const auto& step : plan.steps) {
      // Skips the options that are the same for each step of a kind, so that only package names
      // are left to compare. In the expected texts 0 is a conda removal, 1 a conda install, 2 a
      // pip uninstall, 3 a pip install and 4 the PyTorch check. The min below keeps the start
      // inside the list when a step has fewer arguments than that.
      const std::size_t fixed = step.kind == CliStepKind::CondaRemove    ? 4
                                : step.kind == CliStepKind::CondaInstall ? 7
                                : step.kind == CliStepKind::PipUninstall ? 5
                                : step.kind == CliStepKind::PipInstall   ? 8
                                                                         : 1;
      Names rest(step.args.begin() + static_cast<long>(std::min(fixed, step.args.size())), step.args.end());
      // The check's arguments are dropped, so its step always reads "4:".
      if (step.kind == CliStepKind::PytorchVerify) rest = {};
      out.push_back(fmt::format("{}:{}", static_cast<int>(step.kind), fmt::join(rest, " ")));
    }
    return out;
  }

  // Waits for the end of the edit and expects exactly one finished event. When none came, it
  // returns a null value, because front() on an empty list would be undefined.
  nlohmann::ordered_json finished() {
    EXPECT_TRUE(events.wait_for([](const RecordedEvent& e) { return e.name == kCondaInstallFinishedEvent; }));
    const auto sent = events.named(kCondaInstallFinishedEvent);
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? nlohmann::ordered_json() : sent.front().payload;
  }

  // The order of these members matters: volumes refers to fake, usb comes from volumes and prefix
  // from usb, and members are initialised in the order they are declared.
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes{fake};
  fs::path usb = volumes.add("USB");
  fs::path prefix = usb / "Tessellar" / "envs" / "geo";
  testing::EventRecorder events;
  executor::TaskRegistry registry;
};

TEST_F(PackageEdit, PlansFromInstalledAndDesiredSets) {
  struct Case {
    const char* name;
    std::vector<testing::CondaRecord> records;
    std::vector<std::pair<std::string, std::string>> pip_dists;  // metadata name, version
    Names desired;
    std::optional<std::string> variant;
    Names steps;
    Names packages;
  };
  // Deselecting does not remove everything: with an empty selection gdal and numpy go, while
  // python, pip and requests stay. A package installed by pip first brings in pip through conda if
  // it is missing. PyTorch is named "pytorch" in the plan but "torch" in the pip steps. An
  // installed 2.5.1+cpu needs nothing, whereas 2.4.0+cu124 is uninstalled, installed again and
  // checked, even when no variant was asked for.
  const Case cases[] = {
      {"empty selection",
       {{"python", "3.11.9"}, {"numpy"}, {"gdal"}, {"pip"}, {"requests"}},
       {},
       {},
       std::nullopt,
       {"0:gdal numpy"},
       {}},
      {"forge3d without pip",
       {{"python", "3.11.9"}},
       {},
       {"forge3d"},
       std::nullopt,
       {"1:pip", "3:forge3d"},
       {"forge3d"}},
      {"forge3d with pip", {{"python", "3.11.9"}, {"pip"}}, {}, {"forge3d"}, std::nullopt, {"3:forge3d"}, {"forge3d"}},
      {"pytorch absent",
       {{"python", "3.11.9"}},
       {},
       {" PyTorch "},
       std::nullopt,
       {"1:pip", "3:torch", "4:"},
       {"pytorch"}},
      {"pytorch present", {{"python", "3.11.9"}, {"pip"}}, {{"torch", "2.5.1+cpu"}}, {"pytorch"}, std::nullopt, {}, {}},
      {"cuda torch with cpu requested",
       {{"python", "3.11.9"}, {"pip"}},
       {{"torch", "2.4.0+cu124"}},
       {"pytorch"},
       "cpu",
       {"2:torch", "3:torch", "4:"},
       {"pytorch"}},
      {"detected cuda build, nothing requested",
       {{"python", "3.11.9"}, {"pip"}},
       {{"torch", "2.4.0+cu124"}},
       {"pytorch"},
       std::nullopt,
       {"2:torch", "3:torch", "4:"},
       {"pytorch"}},
      {"conda pytorch leftovers",
       {{"python", "3.11.9"}, {"pip"}, {"pytorch", "2.1.0"}, {"cpuonly", "2.0"}},
       {{"torch", "2.5.1+cpu"}},
       {"numpy"},
       std::nullopt,
       {"0:pytorch cpuonly", "1:numpy", "2:torch"},
       {"numpy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the packages of the case before would still be on disk and count as installed.
    fs::remove_all(prefix);
    environment(c.records);
    for (const auto& [name, version] : c.pip_dists) {
      testing::write_dist_info(prefix, name + "-" + version + ".dist-info", name, version);
    }
    auto planned = plan(c.desired, c.variant);
    // An empty list of steps stands for a refusal: a selection that changes nothing is an error,
    // not an empty plan.
    if (c.steps.empty()) {
      ASSERT_FALSE(planned);
      EXPECT_EQ(error::display_text(planned.error()), kConda + "包列表无变更：没有需要安装或卸载的包");
      continue;
    }
    ASSERT_TRUE(planned) << error::display_text(planned.error());
    EXPECT_EQ(steps_of(*planned), c.steps);
    EXPECT_EQ(planned->packages, c.packages);
    EXPECT_EQ(planned->task_id, "edit-conda-pkgs-geo");
  }
}

TEST_F(PackageEdit, LimitsOnTheNumberOfNames) {
  std::vector<testing::CondaRecord> records{{"python", "3.11.9"}};
  // Collects 25 catalogue names that do not come from PyPI and records them as installed, so each
  // one left out of a selection counts as a removal.
  Names managed;
  for (const auto& package : catalog::CATALOG().packages) {
    if (managed.size() == 25) break;
    if (package.source == "pypi") continue;
    managed.push_back(support::to_ascii_lower(package.name));
    records.push_back({managed.back()});
  }
  environment(records);
  Names fresh;
  for (int i = 0; i < 65; ++i) fresh.push_back(fmt::format("pkg{}", i));

  // 65 wanted names already break the limit on the selection itself, before removals are added up.
  EXPECT_EQ(error::display_text(plan(fresh).error()), kConda + "单次最多编辑 64 个包，当前为 65");
  Names sixty_four(fresh.begin(), fresh.begin() + 64);
  // The list now has 65 entries, but PKG0 and pkg0 are one name, so 64 remain and the first limit
  // passes. The second one then refuses 64 + 25 = 89 changes.
  sixty_four.push_back("PKG0");  // the same name twice counts once
  EXPECT_EQ(error::display_text(plan(sixty_four).error()), kConda + "单次变更包数过多（安装 64 + 卸载 25 > 64）");

  // 40 new names and 25 deselected ones are too many; keeping one of them passes.
  Names forty(fresh.begin(), fresh.begin() + 40);
  // 40 + 25 = 65 is one too many. With one installed name kept it is 40 + 24 = 64, and the limit
  // itself is allowed.
  EXPECT_EQ(error::display_text(plan(forty).error()), kConda + "单次变更包数过多（安装 40 + 卸载 25 > 64）");
  forty.push_back(managed.front());
  ASSERT_TRUE(plan(forty));
}

TEST_F(PackageEdit, TargetChecks) {
  EXPECT_EQ(error::display_text(plan({"numpy"}).error()), kConda + "环境 'geo' 不存在，请先创建环境");
  // A bare folder passes the check for existence and fails the next one, for conda-meta.
  fs::create_directories(prefix);
  EXPECT_EQ(error::display_text(plan({"numpy"}).error()), kConda + "环境 'geo' 不完整（缺少 conda-meta），无法编辑包");
  fs::remove_all(prefix);
  const fs::path elsewhere = testing::make_temp_dir("outside") / "geo";
  testing::write_conda_env(elsewhere);
  // The environment behind the link is complete but lies outside the sandbox, and the message
  // names the resolved target rather than the link.
  fs::create_directory_symlink(elsewhere, prefix);
  EXPECT_EQ(error::display_text(plan({"numpy"}).error()), kConda + "拒绝向非沙箱环境安装包: " + elsewhere.string());
  // Removes only the link, which frees the name for the next one; the target stays.
  fs::remove(prefix);
  const fs::path inside = usb / "Tessellar" / "envs" / "real";
  testing::write_conda_env(inside);
  // This target lies inside the sandbox, so the location is accepted and the link itself is what
  // gets refused. The message now names the link's path.
  fs::create_directory_symlink(inside, prefix);
  EXPECT_EQ(error::display_text(plan({"numpy"}).error()), kConda + "环境路径不能是符号链接: " + prefix.string());
}

TEST_F(PackageEdit, AnEditRunsItsStepsAndVerifies) {
  environment({{"python", "3.11.9"}, {"gdal"}});
  // Holding the write lock keeps the first edit waiting, so the second request is sure to meet a
  // running task. It must be released before finished(), or the edit could not go on.
  std::unique_lock held(welcome::mamba_write_lock());
  ASSERT_TRUE(start_add_packages_to_environment(events.emitter(), registry,
                                                {"USB", "geo", {"numpy", "forge3d"}, std::nullopt, std::nullopt}));
  const auto twice = start_add_packages_to_environment(events.emitter(), registry,
                                                       {"USB", "geo", {"numpy"}, std::nullopt, std::nullopt});
  ASSERT_FALSE(twice);
  EXPECT_EQ(error::display_text(twice.error()), "任务已在运行中，请勿重复提交: edit-conda-pkgs-geo");
  held.unlock();
  // gdal appears as removed although the request never mentions it: it was installed and is not in
  // the wanted list.
  EXPECT_EQ(finished().dump(),
            R"j({"taskId":"edit-conda-pkgs-geo","status":"finished","result":{"envName":"geo","prefix":")j" +
                prefix.string() + R"j(","packages":["numpy","forge3d"],"removed":["gdal"]},"message":null})j");
  Names messages;
  for (const auto& e : events.named(executor::kProgressEvent)) messages.push_back(e.payload.at("message"));
  // The last message carries the environment, two installs and one removal. Only the first five
  // and the last two messages are compared, so those of the steps in between may vary.
  EXPECT_EQ(Names(messages.begin(), messages.begin() + 5),
            (Names{"queuing", "waitLock", "lockAcquired", "cleanLocks", "editingPackages|geo|2|1"}));
  EXPECT_EQ(Names(messages.end() - 2, messages.end()), (Names{"verifyingEdit", "editPackagesDone"}));
  EXPECT_TRUE(package_present(prefix, "forge3d"));
  EXPECT_FALSE(package_present(prefix, "gdal"));
}

TEST_F(PackageEdit, OutcomesOfFailedEdits) {
  struct Case {
    const char* name;
    const char* variable;
    const char* value;
    std::string message;
  };
  // In the first case the install command itself exits with 1. In the second it succeeds without
  // leaving numpy behind, so only the verification at the end can notice.
  const Case cases[] = {
      {"a step fails", "STANDIN_ENV_FAIL", "install:1",
       "内部指令未预期终止。状态码: 1 / 信息: 命令返回非零退出状态 (code=1)"},
      {"a package is missing afterwards", "STANDIN_ENV_OMIT", "numpy", kConda + "安装后未找到包: numpy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    environment({{"python", "3.11.9"}, {"gdal"}});
    setenv(c.variable, c.value, 1);
    // Each case has its own recorder, because front() on a shared one would return the first
    // case's event again.
    testing::EventRecorder recorder;
    ASSERT_TRUE(start_add_packages_to_environment(recorder.emitter(), registry,
                                                  {"USB", "geo", {"numpy", "gdal"}, std::nullopt, std::nullopt}));
    ASSERT_TRUE(recorder.wait_for([](const RecordedEvent& e) { return e.name == kCondaInstallFinishedEvent; }));
    EXPECT_EQ(recorder.named(kCondaInstallFinishedEvent).front().payload.dump(),
              R"j({"taskId":"edit-conda-pkgs-geo","status":"failed","result":null,"message":")j" + c.message + "\"}");
    EXPECT_EQ(recorder.named(executor::kLifecycleEvent).back().payload.at("status"), "failed");
    // Nothing was rolled back or deleted.
    EXPECT_TRUE(fs::exists(prefix / "conda-meta" / "gdal-1.0-0.json"));
    // The variable belongs to the whole process and would otherwise also act on the next case.
    unsetenv(c.variable);
  }
}

TEST_F(PackageEdit, AStopDuringTheVerificationFindsNoTask) {
  environment({{"python", "3.11.9"}, {"pip"}});
  // Slows the check down, so that the stop below arrives while the verification is still going on.
  setenv("STANDIN_ENV_SLEEP", "check:300", 1);
  ASSERT_TRUE(start_add_packages_to_environment(events.emitter(), registry,
                                                {"USB", "geo", {"pytorch"}, std::nullopt, std::nullopt}));
  ASSERT_TRUE(events.wait_for([](const RecordedEvent& e) {
    return e.name == executor::kProgressEvent && e.payload.at("message") == "verifyingEdit";
  }));
  // Once the verification is announced, the registry no longer knows the task as active. The stop
  // is therefore refused and the edit still ends as finished.
  const auto stopped = registry.cancel_task("edit-conda-pkgs-geo");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(error::display_text(stopped.error()), "未找到活跃任务: edit-conda-pkgs-geo");
  EXPECT_EQ(finished().at("status"), "finished");
}

}  // namespace
}  // namespace tessellar::conda
