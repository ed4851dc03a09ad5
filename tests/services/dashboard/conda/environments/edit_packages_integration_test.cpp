#include "services/dashboard/conda/environments/edit_packages.hpp"

#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "executor/task_test_support.hpp"
#include "services/dashboard/conda/catalogue/geo_catalog.hpp"
#include "support/text.hpp"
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
using Names = std::vector<std::string>;
using testing::RecordedEvent;

// Shared start of the expected texts for errors about the environment.
const std::string kConda = "Conda 环境状态异常。详情: ";

// Edits of the environment geo on the external volume USB, made of real files; the stand-ins
// run the steps.
class PackageEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::install_standin_toolchain(toolchain::tessellar_data_dir());
    setenv("STANDIN_CONDA_ENVS", "1", 1);
  }

  // The environment's interpreter is the python stand-in.
  void environment(const std::vector<testing::CondaRecord>& records) {
    // Comes first because copy_file makes no parent folders, so bin has to exist. Overwriting lets
    // a test set up the same prefix again for its next case.
    testing::write_conda_env(prefix, records);
    fs::copy_file(testing::standin("micromamba"), prefix / "bin" / "python", fs::copy_options::overwrite_existing);
  }

  error::Result<PreparedInstall> plan(Names packages, std::optional<std::string> variant = std::nullopt) {
    // The selection is the full wanted set and not a list of additions: managed packages that are
    // installed but not named here are planned for removal.
    return prepare_add_packages({"USB", "geo", std::move(packages), std::nullopt, std::move(variant)});
  }

  // Each step as "kind: args after the fixed options".
  static Names steps_of(const PreparedInstall& plan) {
    Names out;
    for (const auto& step : plan.steps) {
      // Counts the leading arguments that are the same for every step of a kind, so the
      // expectations hold just the package names. A change to those options in the planner has to
      // be followed here.
      const std::size_t fixed = step.kind == CliStepKind::CondaRemove    ? 4
                                : step.kind == CliStepKind::CondaInstall ? 7
                                : step.kind == CliStepKind::PipUninstall ? 5
                                : step.kind == CliStepKind::PipInstall   ? 8
                                                                         : 1;
      // The min keeps the start iterator inside the list when a step has fewer arguments than
      // expected.
      Names rest(step.args.begin() + static_cast<long>(std::min(fixed, step.args.size())), step.args.end());
      // What is left of a verify step is dropped, so it shows as "4:".
      if (step.kind == CliStepKind::PytorchVerify) rest = {};
      // The kind is printed as its enum number: 0 conda remove, 1 conda install, 2 pip uninstall,
      // 3 pip install, 4 PyTorch verify. Reordering the enum would break the expected strings.
      out.push_back(fmt::format("{}:{}", static_cast<int>(step.kind), fmt::join(rest, " ")));
    }
    return out;
  }

  nlohmann::ordered_json finished() {
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. A missing event therefore yields a null payload instead of a crash.
    EXPECT_TRUE(events.wait_for([](const RecordedEvent& e) { return e.name == kCondaInstallFinishedEvent; }));
    const auto sent = events.named(kCondaInstallFinishedEvent);
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? nlohmann::ordered_json() : sent.front().payload;
  }

  // The order of these members matters: each initialiser from volumes to prefix uses the one
  // declared before it. The registry is declared last, so it is destroyed before the recorder.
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
    // Left empty when the selection changes nothing. The case then expects an error in place of a
    // plan.
    Names steps;
    // What the plan reports as installed. A pip that is added just to run the pip steps is not
    // listed.
    Names packages;
  };
  // Steps come in the order conda remove, conda install, pip uninstall, pip install, verify. With
  // a CUDA torch installed and pytorch wanted, torch is uninstalled, installed and verified,
  // giving 2, 3, 4, even if no variant was requested. " PyTorch " is trimmed and lowered to
  // pytorch, which pip knows as torch. In the last case numpy alone is wanted, so the conda
  // packages pytorch and cpuonly go as well as the torch that pip installed.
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
    // Otherwise the records of the previous case would still count as installed.
    fs::remove_all(prefix);
    environment(c.records);
    for (const auto& [name, version] : c.pip_dists) {
      // Gives torch pip metadata without a conda record, which is how the planner can tell the two
      // sources apart.
      testing::write_dist_info(prefix, name + "-" + version + ".dist-info", name, version);
    }
    auto planned = plan(c.desired, c.variant);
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
  Names managed;
  // Installs 25 packages that the catalogue manages, so that leaving them out of a selection plans
  // 25 removals. Those from pypi are skipped because the records written here are conda records.
  for (const auto& package : catalog::CATALOG().packages) {
    if (managed.size() == 25) break;
    if (package.source == "pypi") continue;
    managed.push_back(support::to_ascii_lower(package.name));
    records.push_back({managed.back()});
  }
  environment(records);
  Names fresh;
  for (int i = 0; i < 65; ++i) fresh.push_back(fmt::format("pkg{}", i));

  // The first limit looks at the length of the selection alone, before anything is compared with
  // the environment.
  EXPECT_EQ(error::display_text(plan(fresh).error()), kConda + "单次最多编辑 64 个包，当前为 65");
  Names sixty_four(fresh.begin(), fresh.begin() + 64);
  // PKG0 equals pkg0 once case is ignored, so 64 names remain and the first limit is passed. The
  // second one then sees 64 + 25 = 89 changes.
  sixty_four.push_back("PKG0");  // the same name twice counts once
  EXPECT_EQ(error::display_text(plan(sixty_four).error()), kConda + "单次变更包数过多（安装 64 + 卸载 25 > 64）");

  // 40 new names and 25 deselected ones are too many; keeping one of them passes.
  Names forty(fresh.begin(), fresh.begin() + 40);
  EXPECT_EQ(error::display_text(plan(forty).error()), kConda + "单次变更包数过多（安装 40 + 卸载 25 > 64）");
  // This package is installed already, so it adds no install and saves a removal: 40 + 24 = 64,
  // exactly the limit.
  forty.push_back(managed.front());
  ASSERT_TRUE(plan(forty));
}

TEST_F(PackageEdit, TargetChecks) {
  // The checks are met one after another, each setup getting past the previous refusal: no folder,
  // a folder without conda-meta, a link leading out of the sandbox, a link staying inside it.
  EXPECT_EQ(error::display_text(plan({"numpy"}).error()), kConda + "环境 'geo' 不存在，请先创建环境");
  fs::create_directories(prefix);
  EXPECT_EQ(error::display_text(plan({"numpy"}).error()), kConda + "环境 'geo' 不完整（缺少 conda-meta），无法编辑包");
  fs::remove_all(prefix);
  const fs::path elsewhere = testing::make_temp_dir("outside") / "geo";
  // A complete environment, so the refusal can come just from where it lies. The message names the
  // resolved path.
  testing::write_conda_env(elsewhere);
  fs::create_directory_symlink(elsewhere, prefix);
  EXPECT_EQ(error::display_text(plan({"numpy"}).error()), kConda + "拒绝向非沙箱环境安装包: " + elsewhere.string());
  // Removes the link and leaves its target alone.
  fs::remove(prefix);
  const fs::path inside = usb / "Tessellar" / "envs" / "real";
  testing::write_conda_env(inside);
  fs::create_directory_symlink(inside, prefix);
  // The target would be acceptable here, so the link itself is refused and the message names the
  // link.
  EXPECT_EQ(error::display_text(plan({"numpy"}).error()), kConda + "环境路径不能是符号链接: " + prefix.string());
}

TEST_F(PackageEdit, AnEditRunsItsStepsAndVerifies) {
  environment({{"python", "3.11.9"}, {"gdal"}});
  // Keeps the first edit waiting for the lock, so it is certain to be still running when the
  // second one is submitted.
  std::unique_lock held(toolchain::mamba_write_lock());
  ASSERT_TRUE(start_add_packages_to_environment(events.emitter(), registry,
                                                {"USB", "geo", {"numpy", "forge3d"}, std::nullopt, std::nullopt}));
  // The packages differ but the environment is the same. The task id is built from the environment
  // name, so one edit at a time is allowed for each.
  const auto twice = start_add_packages_to_environment(events.emitter(), registry,
                                                       {"USB", "geo", {"numpy"}, std::nullopt, std::nullopt});
  ASSERT_FALSE(twice);
  EXPECT_EQ(error::display_text(twice.error()), "任务已在运行中，请勿重复提交: edit-conda-pkgs-geo");
  held.unlock();
  // The result lists the requested packages and the removed one. The pip that forge3d needs is
  // installed too but not mentioned.
  EXPECT_EQ(finished().dump(),
            R"j({"taskId":"edit-conda-pkgs-geo","status":"finished","result":{"envName":"geo","prefix":")j" +
                prefix.string() + R"j(","packages":["numpy","forge3d"],"removed":["gdal"]},"message":null})j");
  Names messages;
  for (const auto& e : events.named(executor::kProgressEvent)) messages.push_back(e.payload.at("message"));
  // The numbers in the last message are 2 packages to install and 1 to remove. Progress from the
  // steps themselves comes after these five and is not pinned down.
  EXPECT_EQ(Names(messages.begin(), messages.begin() + 5),
            (Names{"queuing", "waitLock", "lockAcquired", "cleanLocks", "editingPackages|geo|2|1"}));
  EXPECT_EQ(Names(messages.end() - 2, messages.end()), (Names{"verifyingEdit", "editPackagesDone"}));
  // Looks at the environment itself, since the events alone would not prove that the steps changed
  // anything.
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
  // The first case ends in a step that exits with code 1. In the second the steps succeed and the
  // check afterwards notices that numpy is not there.
  const Case cases[] = {
      {"a step fails", "STANDIN_ENV_FAIL", "install:1",
       "内部指令未预期终止。状态码: 1 / 信息: 命令返回非零退出状态 (code=1)"},
      {"a package is missing afterwards", "STANDIN_ENV_OMIT", "numpy", kConda + "安装后未找到包: numpy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    environment({{"python", "3.11.9"}, {"gdal"}});
    // Set after the environment is built and cleared at the end of the pass, so the next case sees
    // only its own setting.
    setenv(c.variable, c.value, 1);
    // A recorder for each case, because an old finished event would satisfy the wait at once.
    testing::EventRecorder recorder;
    ASSERT_TRUE(start_add_packages_to_environment(recorder.emitter(), registry,
                                                  {"USB", "geo", {"numpy", "gdal"}, std::nullopt, std::nullopt}));
    ASSERT_TRUE(recorder.wait_for([](const RecordedEvent& e) { return e.name == kCondaInstallFinishedEvent; }));
    EXPECT_EQ(recorder.named(kCondaInstallFinishedEvent).front().payload.dump(),
              R"j({"taskId":"edit-conda-pkgs-geo","status":"failed","result":null,"message":")j" + c.message + "\"}");
    // Holds for the missing package too, so the lifecycle is not closed as a success before the
    // check has run.
    EXPECT_EQ(recorder.named(executor::kLifecycleEvent).back().payload.at("status"), "failed");
    // Nothing was rolled back or deleted.
    EXPECT_TRUE(fs::exists(prefix / "conda-meta" / "gdal-1.0-0.json"));
    unsetenv(c.variable);
  }
}

TEST_F(PackageEdit, AnEditThatCannotClearAStaleLockEndsWithItsNameFree) {
  environment({{"python", "3.11.9"}, {"gdal"}});
  // No micromamba holds the lock, and a folder in the lock file's place cannot be cleared.
  const fs::path tools = testing::make_temp_dir("bin");
  // An exit status of 1 is how pgrep says that no process matched.
  std::ofstream(tools / "pgrep") << "#!/bin/sh\nexit 1\n";
  fs::permissions(tools / "pgrep", fs::perms(0755));
  // Copied into a string because the pointer from getenv may become invalid once PATH is set
  // again.
  const std::string path = std::getenv("PATH");
  setenv("PATH", (tools.string() + ":" + path).c_str(), 1);
  fs::create_directories(usb / "Tessellar" / "mamba" / "pkgs" / "pkgs.lock");
  // Starts empty, so the comparison with false also fails if the finished event never passed
  // through the callback.
  std::optional<bool> registered_at_the_end;
  const auto record = events.emitter();
  ASSERT_TRUE(start_add_packages_to_environment(
      [&](std::string_view name, const nlohmann::ordered_json& payload) {
        if (name == kCondaInstallFinishedEvent) {
          // Cancelling is used as a probe: it succeeds only for a registered task. It runs before
          // the event is recorded, so the answer is in place by the time finished() returns.
          registered_at_the_end = registry.cancel_task("edit-conda-pkgs-geo").has_value();
        }
        record(name, payload);
      },
      registry, {"USB", "geo", {"numpy"}, std::nullopt, std::nullopt}));
  EXPECT_EQ(finished().at("status"), "failed");
  // Restored after the end of the edit, which has to find the fake pgrep while it runs.
  setenv("PATH", path.c_str(), 1);
  // A retry the moment the end is told is not refused as still running.
  EXPECT_EQ(registered_at_the_end, false);
  // The edit gave up before its first step, so the package it would have removed is still there.
  EXPECT_TRUE(package_present(prefix, "gdal"));
}

TEST_F(PackageEdit, AStopDuringTheVerificationFindsNoTask) {
  environment({{"python", "3.11.9"}, {"pip"}});
  // Stretches the check so that the cancel below arrives while it is still going on.
  setenv("STANDIN_ENV_SLEEP", "check:300", 1);
  ASSERT_TRUE(start_add_packages_to_environment(events.emitter(), registry,
                                                {"USB", "geo", {"pytorch"}, std::nullopt, std::nullopt}));
  ASSERT_TRUE(events.wait_for([](const RecordedEvent& e) {
    return e.name == executor::kProgressEvent && e.payload.at("message") == "verifyingEdit";
  }));
  // The id is released before the verification starts. A stop at this point is refused and the
  // edit still ends as finished.
  const auto stopped = registry.cancel_task("edit-conda-pkgs-geo");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(error::display_text(stopped.error()), "未找到活跃任务: edit-conda-pkgs-geo");
  EXPECT_EQ(finished().at("status"), "finished");
}

TEST_F(PackageEdit, AStoppedOrTimedOutEditKeepsWhatTheStepsChanged) {
  struct Case {
    const char* name;
    bool stop;
    const char* status;
    const char* message;
    // The finished event and the lifecycle event word a timeout differently, so both texts are
    // kept.
    const char* engine_message;
  };
  const Case cases[] = {
      {"stopped by the user", true, "cancelled", "用户取消", "用户取消"},
      {"a step over its time limit", false, "timeout", "编辑超时", "执行超时"},
  };
  // Copied from the current timings so that just the step limit changes.
  support::Timings shortened = support::timings();
  shortened.environment_step_limit = std::chrono::seconds(1);
  support::override_timings(shortened);
  // The removal of gdal goes through, the install then hangs.
  setenv("STANDIN_ENV_SLEEP", "install:30000", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    environment({{"python", "3.11.9"}, {"gdal"}});
    testing::EventRecorder recorder;
    ASSERT_TRUE(start_add_packages_to_environment(recorder.emitter(), registry,
                                                  {"USB", "geo", {"numpy"}, std::nullopt, std::nullopt}));
    if (c.stop) {
      ASSERT_TRUE(recorder.wait_for([](const RecordedEvent& e) {
        // Stage 2 of 2 is the install, so the removal of gdal is complete when the cancel is sent.
        // Cancelling sooner could leave gdal in place and fail the check below.
        return e.name == executor::kProgressEvent && e.payload.at("message") == "进入阶段 2/2…";
      }));
      ASSERT_TRUE(registry.cancel_task("edit-conda-pkgs-geo"));
    }
    ASSERT_TRUE(recorder.wait_for([](const RecordedEvent& e) { return e.name == kCondaInstallFinishedEvent; }));
    const auto sent = recorder.named(kCondaInstallFinishedEvent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().payload.dump(), fmt::format(R"j({{"taskId":"edit-conda-pkgs-geo","status":"{}",)j"
                                                       R"j("result":null,"message":"{}"}})j",
                                                       c.status, c.message));
    Names lifecycle;
    for (const auto& e : recorder.named(executor::kLifecycleEvent)) lifecycle.push_back(e.payload.at("status"));
    // The lifecycle end is already recorded when the finished event arrives, and it is told once.
    EXPECT_EQ(lifecycle, (Names{"started", c.status}));
    EXPECT_EQ(recorder.named(executor::kLifecycleEvent).back().payload.at("message"), c.engine_message);
    // The completed removal is not undone, while the rest of the environment is left usable as it
    // was.
    EXPECT_FALSE(fs::exists(prefix / "conda-meta" / "gdal-1.0-0.json"));
    EXPECT_TRUE(fs::exists(prefix / "bin" / "python"));
    // The id is free again for the next edit.
    EXPECT_FALSE(registry.cancel_task("edit-conda-pkgs-geo"));
  }
}

// Each run the stand-ins recorded as "first argument:" followed by " NAME=value" for each
// of the watched variables it saw, in the order of `watched`.
Names environments_of_runs(const fs::path& record) {
  const Names watched{"MAMBA_ROOT_PREFIX", "PYTHONNOUSERSITE", "PIP_USER",
                      "PIP_CACHE_DIR",     "PYTHONPATH",       "KMP_DUPLICATE_LIB_OK"};
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> runs;
  std::istringstream lines(testing::read_file(record));
  bool in_arguments = false;
  for (std::string line; std::getline(lines, line);) {
    const bool argument = line.starts_with("arg=");
    // The first argument line after any other line opens a new run, and further arguments are
    // ignored. Two runs are kept apart just by the lines recorded between them.
    if (argument && !in_arguments) runs.push_back({line.substr(4), {}});
    in_arguments = argument;
    // Searches from position 4 to skip the equals sign of the "env=" mark. In env=PIP_USER=0 it
    // finds position 12, which gives the name PIP_USER and the value 0. A line without a second
    // equals sign is passed over.
    const auto equals = line.find('=', 4);
    if (line.starts_with("env=") && equals != std::string::npos) {
      runs.back().second[line.substr(4, equals - 4)] = line.substr(equals + 1);
    }
  }
  Names out;
  for (const auto& [first, env] : runs) {
    std::string text = first + ":";
    for (const auto& name : watched) {
      // A variable set to nothing prints as " PYTHONPATH=", while an unset one does not appear, so
      // the two can be told apart.
      if (const auto found = env.find(name); found != env.end()) text += " " + name + "=" + found->second;
    }
    out.push_back(std::move(text));
  }
  return out;
}

TEST_F(PackageEdit, EveryStepSeesTheMambaRootAndPipStepsRunIsolated) {
  environment({{"python", "3.11.9"}, {"gdal"}});
  // A CUDA build of torch makes the plan uninstall and reinstall it, so one edit covers all five
  // kinds of step.
  testing::write_dist_info(prefix, "torch-2.4.0+cu124.dist-info", "torch", "2.4.0+cu124");
  const fs::path record = testing::make_temp_dir("runs") / "record";
  setenv("STANDIN_RECORD", record.c_str(), 1);
  // The user's own settings, which the steps must not follow.
  setenv("MAMBA_ROOT_PREFIX", "/home/user/mamba", 1);
  setenv("PIP_USER", "1", 1);
  setenv("PYTHONPATH", "/home/user/site", 1);
  ASSERT_TRUE(start_add_packages_to_environment(events.emitter(), registry,
                                                {"USB", "geo", {"numpy", "pytorch"}, std::nullopt, std::nullopt}));
  EXPECT_EQ(finished().at("status"), "finished");

  const std::string root = "MAMBA_ROOT_PREFIX=" + (usb / "Tessellar" / "mamba").string();
  const std::string pip =
      " PYTHONNOUSERSITE=1 PIP_USER=0 PIP_CACHE_DIR=" + (usb / "Tessellar" / "mamba" / "pip-cache").string() +
      " PYTHONPATH=";
  // Conda steps get a new root and keep the other user settings. Pip steps also turn off user
  // installs, empty PYTHONPATH and use the cache on the volume. The verify step runs python with
  // -c and installs nothing, so PIP_USER stays 1 there, but the user's site folders are still shut
  // out of its imports. Comparing the whole list also fixes the order and shows that no further
  // run took place.
  EXPECT_EQ(environments_of_runs(record),
            (Names{
                "remove: " + root + " PIP_USER=1 PYTHONPATH=/home/user/site",
                "install: " + root + " PIP_USER=1 PYTHONPATH=/home/user/site",
                "-m: " + root + pip,
                "-m: " + root + pip,
                "-c: " + root + " PYTHONNOUSERSITE=1 PIP_USER=1 PYTHONPATH= KMP_DUPLICATE_LIB_OK=TRUE",
            }));
}

}  // namespace
}  // namespace tessellar::conda
