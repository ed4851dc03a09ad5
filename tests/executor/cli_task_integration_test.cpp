#include "executor/cli_task.hpp"

#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "executor/commands.hpp"
#include "executor/task_test_support.hpp"
#include "support/json_record.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::executor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecordedEvent;

class CliTaskTest : public ::testing::Test {
 protected:
  fs::path dir = testing::make_temp_dir("cli");
  fs::path record = dir / "run.txt";
  config::AppSettings settings;
  TaskRegistry registry;
  testing::EventRecorder recorder;

  void install_micromamba() {
    const fs::path bin = toolchain::micromamba_bin(toolchain::tessellar_data_dir());
    fs::create_directories(bin.parent_path());
    fs::copy_file(testing::standin("micromamba"), bin);
  }

  error::Result<StartCliTaskResponse> start(StartCliTaskArgs args) {
    config::GlobalConfigState state(config::ConfigManager{dir, dir / "settings.json"}, settings);
    return launch_cli_task(recorder.emitter(), state, registry, std::move(args));
  }

  // Waits for the task's terminal lifecycle event and gives its status.
  std::string wait_for_end(const std::string& task_id) {
    const auto terminal = [&](const RecordedEvent& e) {
      return e.name == kLifecycleEvent && e.payload["task_id"] == task_id && e.payload["status"] != "started";
    };
    if (!recorder.wait_for(terminal)) return "no end";
    for (const auto& e : recorder.named(kLifecycleEvent)) {
      if (terminal(e)) return e.payload["status"];
    }
    return "no end";
  }

  std::vector<std::string> recorded_lines() {
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The stand-in takes its instructions from the application's environment, which the child inherits.
  void instruct_standin(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
};

TEST_F(CliTaskTest, RefusalsComeBeforeAnythingIsRegistered) {
  std::ofstream(dir / "file") << "";
  struct Case {
    const char* name;
    StartCliTaskArgs args;
    std::string gcloud_path;
    std::string expected;
  };
  const Case cases[] = {
      {"blank id before tool",
       {" \t", CliTool::Micromamba, {}, {}, {}},
       "",
       "环境配置未能正确就绪。详情: task_id 不能为空"},
      {"no micromamba",
       {"t", CliTool::Micromamba, {}, {}, {}},
       "",
       "Conda 环境状态异常。详情: 内置 micromamba 未就绪，请先完成欢迎页环境安装"},
      {"no gcloud path",
       {"t", CliTool::Gcloud, {}, {}, {}},
       "  ",
       "gcloud 运行遭遇阻碍。详情: 未配置 gcloud 可执行路径，请先在设置中填写"},
      {"relative gcloud",
       {"t", CliTool::Gcloud, {}, {}, {}},
       " bin/gcloud ",
       "环境配置未能正确就绪。详情: gcloud 路径必须是绝对路径: bin/gcloud"},
      {"missing gcloud",
       {"t", CliTool::Gcloud, {}, {}, {}},
       (dir / "gcloud").string(),
       "环境配置未能正确就绪。详情: gcloud 可执行文件不存在: " + (dir / "gcloud").string()},
      {"cwd is a file",
       {"t", CliTool::Gcloud, {}, (dir / "file").string(), {}},
       testing::standin("gcloud").string(),
       "环境配置未能正确就绪。详情: 工作目录不存在: " + (dir / "file").string()},
  };
  for (const auto& c : cases) {
    settings.gcloud.executable_path = c.gcloud_path;
    auto result = start(c.args);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(error::display_text(result.error()), c.expected) << c.name;
    EXPECT_EQ(stop_cli_task(registry, c.args.task_id).error().kind, error::ErrorKind::TaskNotFound) << c.name;
  }
  EXPECT_TRUE(recorder.events().empty());
}

TEST_F(CliTaskTest, MicromambaRunsWithItsRootPrefixAndDefaultEnvironment) {
  install_micromamba();
  instruct_standin("STANDIN_RECORD", record.string());
  auto tool = support::from_json<CliTool>(support::Json("conda"));
  ASSERT_TRUE(tool.has_value());
  auto response = start({"list ", *tool, {"env", "list"}, "  ", {}});
  ASSERT_TRUE(response.has_value()) << error::display_text(response.error());
  EXPECT_EQ(support::JsonCodec<StartCliTaskResponse>::encode(*response).dump(), R"({"task_id":"list "})");
  EXPECT_EQ(wait_for_end("list "), "finished");

  const fs::path data_dir = toolchain::tessellar_data_dir();
  EXPECT_THAT(recorded_lines(), ::testing::IsSupersetOf({std::string("arg=env"), std::string("arg=list"),
                                                         "env=MAMBA_ROOT_PREFIX=" + (data_dir / "mamba").string(),
                                                         std::string("env=CONDA_DEFAULT_ENV=base"),
                                                         "cwd=" + fs::current_path().string()}));
  for (const auto& e : recorder.events())
    EXPECT_EQ(e.payload.contains("task_id") ? e.payload["task_id"] : e.payload["taskId"], "list ");
}

TEST_F(CliTaskTest, GcloudRunsTheCanonicalTargetWithTheUsersProjectAndAccount) {
  fs::create_directory_symlink(testing::standin("gcloud").parent_path(), dir / "sdk");
  settings.gcloud.executable_path = (dir / "sdk" / "gcloud").string();
  settings.gcloud.current_project = " proj ";
  settings.gcloud.active_account = "me@example.com";
  instruct_standin("STANDIN_RECORD", record.string());
  testing::CapturedLog logs;
  ASSERT_TRUE(start({"g", CliTool::Gcloud, {"config", "list"}, dir.string(), {}}).has_value());
  EXPECT_EQ(wait_for_end("g"), "finished");

  const auto lines = recorded_lines();
  EXPECT_THAT(lines, ::testing::IsSupersetOf({std::string("env=CLOUDSDK_CORE_PROJECT=proj"),
                                              std::string("env=CLOUDSDK_CORE_ACCOUNT=me@example.com"),
                                              "cwd=" + fs::canonical(dir).string()}));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::StartsWith("env=CLOUDSDK_CONFIG="))));
  const auto started = recorder.named(kLifecycleEvent).front().payload["message"].get<std::string>();
  EXPECT_THAT(started, ::testing::StartsWith(fs::canonical(testing::standin("gcloud")).string() + " "));
  EXPECT_TRUE(logs.messages("executor").size() > 0);
  for (const auto& m : logs.messages("executor"))
    EXPECT_THAT(m, ::testing::Not(::testing::HasSubstr("未包含预期关键字")));
}

TEST_F(CliTaskTest, GcloudPathWithoutTheWordGcloudIsWarnedAboutButRuns) {
  fs::copy_file(testing::standin("gcloud"), dir / "cloud-tool");
  settings.gcloud.executable_path = (dir / "cloud-tool").string();
  testing::CapturedLog logs;
  ASSERT_TRUE(start({"g", CliTool::Gcloud, {}, {}, {}}).has_value());
  EXPECT_EQ(wait_for_end("g"), "finished");
  EXPECT_TRUE(
      logs.contains(logs::Level::Warn, "executor",
                    "gcloud 路径文件名未包含预期关键字，仍允许执行: " + fs::canonical(dir / "cloud-tool").string()));
}

TEST_F(CliTaskTest, ASecondTaskWithARunningIdIsRefusedAndStopCancelsTheFirst) {
  install_micromamba();
  instruct_standin("STANDIN_SLEEP_MS", "20000");
  ASSERT_TRUE(start({"same", CliTool::Micromamba, {}, {}, {}}).has_value());
  auto second = start({"same", CliTool::Micromamba, {}, {}, {}});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(error::display_text(second.error()), "任务已在运行中，请勿重复提交: same");

  ASSERT_TRUE(stop_cli_task(registry, "same").has_value());
  EXPECT_EQ(wait_for_end("same"), "cancelled");
  EXPECT_EQ(error::display_text(stop_cli_task(registry, "same").error()), "未找到活跃任务: same");
}

TEST_F(CliTaskTest, FailuresOfTheChildReachThePageOnlyThroughEvents) {
  install_micromamba();
  instruct_standin("STANDIN_EXIT", "2");
  ASSERT_TRUE(start({"f", CliTool::Micromamba, {}, {}, {}}).has_value());
  EXPECT_EQ(wait_for_end("f"), "failed");
}

TEST(CliTaskTimeLimit, FromTheRequest) {
  EXPECT_EQ(cli_task_time_limit(std::nullopt), std::chrono::seconds(3600));
  EXPECT_EQ(cli_task_time_limit(0), std::nullopt);
  EXPECT_EQ(cli_task_time_limit(5), std::chrono::seconds(5));
  EXPECT_EQ(cli_task_time_limit(UINT64_MAX), std::nullopt);
}

TEST(CliToolDecoding, AcceptsTheToolNamesOnly) {
  const auto decode = [](const char* text) { return support::from_json<CliTool>(support::Json(text)); };
  EXPECT_EQ(decode("micromamba"), CliTool::Micromamba);
  EXPECT_EQ(decode("conda"), CliTool::Micromamba);
  EXPECT_EQ(decode("gcloud"), CliTool::Gcloud);
  auto refused = decode("bash");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "unknown variant `bash`, expected one of `micromamba`, `conda`, `gcloud`");
}

}  // namespace
}  // namespace tessellar::executor
