/*
 * Drives the commands for activating, deactivating and deleting a private environment through the
 * running application's bridge, with JSON going in and out as the interface would send it.
 * Activation leaves a marker file, a stored default and an opened terminal, and deactivation
 * clears the first two again. A deletion answers at once with a task id and reports its outcome
 * later in an event. The tests compare whole answers, so the order of JSON fields counts too, and
 * the steps within a test build on one another.
 */
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_text.hpp"
#include "support_lib/files.hpp"
#include "support_lib/private_envs.hpp"
#include "support_lib/recording_program.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/terminal_stand_in.hpp"
#include "toolchain/mamba_write_lock.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both paths and names go through the JSON library, so characters that need escaping are handled
// here and not in each test.
std::string payload(const std::string& name, const fs::path& python) {
  return support::dump_compact(support::Json{{"payload", {{"envName", name}, {"pythonPath", python.string()}}}});
}

// Waits until the running application has sent `count` events of that name.
std::vector<shell::headless::EmittedEvent> wait_for_events(shell::headless::HeadlessShell& shell, std::string_view name,
                                                           std::size_t count) {
  // Past the deadline it returns whatever has arrived, so a missing event shows up as a failed
  // comparison in the caller and not as a hang. More events than asked for may come back.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto events = shell.events_named(name);
  while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    events = shell.events_named(name);
  }
  return events;
}

class EnvironmentCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application answers with resolved paths, so the expected prefix is resolved as well, in
    // case the temporary folder is reached through a link.
    geo_ = fs::canonical(testing::make_private_env(data_, "geo"));
    app_.wait_until_shown();
  }

  const fs::path data_ = toolchain::tessellar_data_dir();
  const testing::RecordingProgram terminal_ =
      testing::terminal_stand_in("x-terminal-emulator", testing::TerminalBehaviour::RunsTheCommand);
  testing::FakeDiskutil disks_;
  fs::path geo_;
  testing::RunningApp app_;
};

TEST_F(EnvironmentCommands, ActivationAndDeactivationThroughTheBridge) {
  auto& shell = app_.shell();
  const fs::path python = geo_ / "bin" / "python";
  // The blanks around the name are dropped: the answer, the marker file and the setting all say
  // "geo".
  const auto activated = shell.invoke_and_wait("activate_conda_environment_cmd", payload(" geo ", python));
  ASSERT_TRUE(activated.ok) << activated.payload_json;
  EXPECT_EQ(activated.payload_json, R"({"success":true,"envName":"geo","prefix":")" + geo_.string() +
                                        R"(","pythonPath":")" + python.string() +
                                        R"(","terminalOpened":true,"terminalError":null,"terminalFailure":null})");
  EXPECT_EQ(testing::read_file(data_ / ".active_env"), "geo\n");
  // The script, then the one-shot FIFO it reports its start through.
  EXPECT_TRUE(terminal_.recorded_arguments().starts_with(
      "-e\n" + (data_ / "tmp" / "tessellar_activate_geo.sh").string() + "\n/"))
      << terminal_.recorded_arguments();
  EXPECT_EQ(testing::stored_settings().conda.default_environment, "geo");

  struct Case {
    const char* command;
    std::string args;
    bool ok;
    std::string answer;
  };
  // The order matters: the first deactivation clears the markers, so the second one succeeds with
  // nothing left to clear. A payload may also be an array with the fields in order, which is why
  // the one-element array fails by its length and not by its type. Refusals by the command are
  // objects with a code, while arguments that do not fit give a plain string.
  const Case cases[] = {
      {"deactivate_conda_environment_cmd",
       support::dump_compact(support::Json{{"payload", support::Json::array({"geo", python.string()})}}), true,
       R"({"success":true,"envName":"geo","markersCleared":true})"},
      {"deactivate_conda_environment_cmd", payload("geo", python), true,
       R"({"success":true,"envName":"geo","markersCleared":false})"},
      {"activate_conda_environment_cmd", payload("base", python), false,
       R"({"code":"CONDA_ENV_ERROR","message":"Conda 环境状态异常。详情: 不能激活应用内置或 base 环境，请选择私有用户环境","success":false})"},
      {"activate_conda_environment_cmd", R"({"payload":"geo"})", false,
       R"("invalid args `payload` for command `activate_conda_environment_cmd`: invalid type: string \"geo\", expected struct ActivateEnvPayload")"},
      {"deactivate_conda_environment_cmd", R"({"payload":["geo"]})", false,
       R"("invalid args `payload` for command `deactivate_conda_environment_cmd`: invalid length 1, expected struct DeactivateEnvPayload with 2 elements")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const auto answer = shell.invoke_and_wait(c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.payload_json, c.answer);
  }
  // The refused activations further down the table must not have written the marker or the default
  // again.
  EXPECT_FALSE(fs::exists(data_ / ".active_env"));
  EXPECT_EQ(testing::stored_settings().conda.default_environment, "");
}

TEST_F(EnvironmentCommands, ADeletionRunsToItsEndEvenWhenStopped) {
  auto& shell = app_.shell();
  const std::string request = payload(" geo ", geo_ / "bin" / "python");
  const std::string running =
      R"({"code":"TASK_ALREADY_RUNNING","message":"任务已在运行中，请勿重复提交: delete-conda-env-geo","success":false})";
  auto& lock = toolchain::mamba_write_lock();
  // Without the lock the deletion could be over before the next requests arrive, and neither the
  // duplicate nor the stop would meet a running task.
  lock.lock();  // the deletion waits for the write lock
  const auto started = shell.invoke_and_wait("delete_conda_environment_cmd", request);
  ASSERT_TRUE(started.ok) << started.payload_json;
  EXPECT_EQ(started.payload_json, R"({"task_id":"delete-conda-env-geo"})");
  EXPECT_EQ(shell.invoke_and_wait("delete_conda_environment_cmd", request).payload_json, running);
  // The stop succeeds and frees the id, but the waiting deletion is not called off: its event
  // below still says "finished".
  const auto stopped = shell.invoke_and_wait("stop_cli_task", R"({"taskId":"delete-conda-env-geo"})");
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.payload_json, "null");
  // The id is free again while the folder is still there; this second task fails its check under
  // the lock once the first has deleted the folder.
  EXPECT_TRUE(shell.invoke_and_wait("delete_conda_environment_cmd", request).ok);
  lock.unlock();

  // The first task ends after it released the lock, so the second's failure may be sent first.
  std::vector<std::string> finished;
  for (const auto& event : wait_for_events(shell, "conda-delete-finished", 2)) finished.push_back(event.payload_json);
  EXPECT_THAT(
      finished,
      ::testing::UnorderedElementsAre(
          R"({"taskId":"delete-conda-env-geo","status":"finished","result":{"envName":"geo","prefix":")" +
              geo_.string() + R"("},"message":null})",
          R"({"taskId":"delete-conda-env-geo","status":"failed","result":null,"message":"Conda 环境状态异常。详情: 私有环境不存在: geo"})"));
  EXPECT_FALSE(fs::exists(geo_));
  // With the folder gone, the request is refused in the answer itself, so no task is started.
  // Earlier the same error came only in an event, since the folder still existed when that task
  // was accepted.
  EXPECT_EQ(shell.invoke_and_wait("delete_conda_environment_cmd", request).payload_json,
            R"({"code":"CONDA_ENV_ERROR","message":"Conda 环境状态异常。详情: 私有环境不存在: geo","success":false})");
  // The shape of the arguments is checked before the environment is looked up, so this names the
  // missing field and not the missing environment.
  EXPECT_EQ(shell.invoke_and_wait("delete_conda_environment_cmd", R"({"payload":{"envName":"geo"}})").payload_json,
            R"("invalid args `payload` for command `delete_conda_environment_cmd`: missing field `pythonPath`")");
}

}  // namespace
}  // namespace tessellar::conda
