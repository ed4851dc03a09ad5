#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/dashboard/conda/commands.hpp"
#include "services/welcome/toolchain_paths.hpp"
#include "support_lib/fake_diskutil.hpp"
#include "support_lib/private_toolchain.hpp"
#include "support_lib/running_app.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The environment commands as the page reaches them, on the external volume USB, with the
// micromamba and python stand-ins making real environments.
class EnvironmentCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.answer("info", usb.string(),
                testing::diskutil_fields(
                    {{"Device Identifier:", "disk4s1"}, {"Part of Whole:", "disk4"}, {"Volume Name:", "USB"}}));
    fake.answer("info", "disk4s1", testing::diskutil_fields({{"Part of Whole:", "disk4"}}));
    fake.answer("info", "disk4", testing::diskutil_fields({{"Part of Whole:", "disk4"}}));
    fake.answer("list", "physical", "/dev/disk4 (external, physical):\n");
    setenv("STANDIN_CONDA_ENVS", "1", 1);
    app.wait_until_shown();
  }

  shell::headless::Answer invoke(const char* command, const std::string& args) {
    return app.shell().invoke_and_wait(command, args);
  }

  std::vector<shell::headless::EmittedEvent> wait_for(std::string_view event) {
    std::vector<shell::headless::EmittedEvent> sent;
    for (int i = 0; i < 1000 && sent.empty(); ++i) {
      sent = app.shell().events_named(event);
      if (sent.empty()) std::this_thread::sleep_for(10ms);
    }
    return sent;
  }

  testing::FakeDiskutil fake;
  fs::path usb = fake.add_volume_folder("USB");
  fs::path prefix = usb / "Tessellar" / "envs" / "geo";
  testing::RunningApp app;
};

TEST_F(EnvironmentCommands, CreationStartsAndFinishesThroughTheBridge) {
  testing::install_standin_toolchain(welcome::tessellar_data_dir());
  const auto refused = invoke("create_conda_environment_cmd",
                              R"({"payload":{"volumeName":"USB","envName":"1geo","pythonVersion":"3.11"}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(
      refused.payload_json,
      R"({"code":"CONDA_ENV_ERROR","message":"Conda 环境状态异常。详情: 环境名称不能以数字开头","success":false})");

  // The array form, in field order.
  const auto started =
      invoke("create_conda_environment_cmd", R"({"payload":["USB","geo","3.12",null,["numpy","forge3d"],null]})");
  ASSERT_TRUE(started.ok) << started.payload_json;
  EXPECT_EQ(started.payload_json, R"({"task_id":"create-conda-env-geo"})");
  const auto finished = wait_for("conda-create-finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].payload_json,
            R"({"taskId":"create-conda-env-geo","status":"finished","result":{"envName":"geo","prefix":")" +
                prefix.string() + R"(","pythonPath":")" + (prefix / "bin/python").string() + R"("},"message":null})");
  EXPECT_TRUE(fs::exists(prefix / "conda-meta" / "python-3.12-0.json"));
  EXPECT_TRUE(fs::exists(prefix / "lib/python3.11/site-packages/forge3d-1.0.dist-info/METADATA"));
}

}  // namespace
}  // namespace tessellar::conda
