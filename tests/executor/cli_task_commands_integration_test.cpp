#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "config/global_config_state.hpp"
#include "executor/manager.hpp"
#include "executor/task_test_support.hpp"
#include "lib/command_list.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The two task commands as the page reaches them: through the command table and the bridge.
class CliTaskCommands : public ::testing::Test {
 protected:
  shell::headless::HeadlessShell shell;
  shell::AppHandle app{shell};

  void SetUp() override {
    const fs::path dir = testing::make_temp_dir("config");
    app.manage(std::make_shared<config::GlobalConfigState>(config::ConfigManager{dir, dir / "settings.json"},
                                                           config::AppSettings{}));
    app.manage(std::make_shared<executor::TaskRegistry>());
    shell::ShellHooks hooks;
    hooks.on_request = make_request_handler(build_command_list(), app);
    shell.start(std::move(hooks));
  }

  bool lifecycle_seen(const std::string& status) {
    for (int i = 0; i < 500; ++i) {
      for (const auto& e : shell.events()) {
        if (e.event == "cli-task-lifecycle" &&
            e.payload_json.find("\"status\":\"" + status + "\"") != std::string::npos) {
          return true;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(CliTaskCommands, StartRunsTheTaskAndAnswersItsId) {
  const fs::path bin = toolchain::micromamba_bin(toolchain::tessellar_data_dir());
  fs::create_directories(bin.parent_path());
  fs::copy_file(testing::standin("micromamba"), bin);
  const auto answer = shell.invoke_and_wait("start_cli_task", R"({"taskId":"t","tool":"conda","args":["info"]})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload_json, R"({"task_id":"t"})");
  EXPECT_TRUE(lifecycle_seen("finished"));
}

TEST_F(CliTaskCommands, RefusalsAndErrorsReachThePage) {
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {"start_cli_task", R"({"taskId":"t","tool":"bash","args":[]})",
       R"("invalid args `tool` for command `start_cli_task`: unknown variant `bash`, expected one of `micromamba`, `conda`, `gcloud`")"},
      {"start_cli_task", R"({"taskId":"t","tool":"gcloud","args":[]})",
       R"({"code":"GCLOUD_AUTH_ERROR","message":"gcloud 运行遭遇阻碍。详情: 未配置 gcloud 可执行路径，请先在设置中填写","success":false})"},
      {"stop_cli_task", R"({"taskId":"nope "})",
       R"({"code":"TASK_NOT_FOUND","message":"未找到活跃任务: nope ","success":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = shell.invoke_and_wait(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload_json, c.answer);
  }
}

}  // namespace
}  // namespace tessellar::lib
