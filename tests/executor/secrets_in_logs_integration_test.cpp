#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "executor/task_test_support.hpp"
#include "logs/log_files.hpp"
#include "support/json_text.hpp"
#include "support_lib/files.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/zip_archive.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::executor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool finished(shell::headless::HeadlessShell& shell) {
  for (int i = 0; i < 1000; ++i) {
    for (const auto& e : shell.events_named("cli-task-lifecycle")) {
      if (e.payload_json.find(R"("status":"finished")") != std::string::npos) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A task is given secrets and prints them in every common form; the log archive that the user
// exports (and may send to anyone) holds none of them.
TEST(SecretsInLogs, TheExportedArchiveHoldsNoSecretATaskWasGivenOrPrinted) {
  const std::vector<std::string> planted = {"PlantedArgToken",  "PlantedArgPass",   "PlantedBearer", "PlantedIdToken",
                                            "PlantedJsonToken", "PlantedPassword",  "PlantedApiKey", "PlantedKeyBody",
                                            "PlantedEncoded",   "PlantedOAuthCode", "PlantedGithub", "PlantedAws"};
  const std::string output =
      "Authorization: Bearer PlantedBearer0123456789\n"
      R"({"id_token":"PlantedIdToken.a.b","token":"PlantedJsonToken"})"
      "\n"
      "password=PlantedPassword!\n"
      "key=AIzaPlantedApiKey0123456789abcdefghijklm\n"
      "-----BEGIN PRIVATE KEY-----\nPlantedKeyBody0000\nPlantedKeyBody1111\n-----END PRIVATE KEY-----\n"
      "callback?state=s&access_token%3DPlantedEncoded%26x=1\n"
      "http://localhost:8085/?code=4/PlantedOAuthCode&scope=email\n"
      "GITHUB_TOKEN=PlantedGithub_0123\n"
      "aws_secret_access_key = PlantedAws/K7MDENG\n";
  ::setenv("STANDIN_STDOUT", output.c_str(), 1);

  testing::RunningApp app;
  app.wait_until_shown();
  const fs::path bin = toolchain::micromamba_bin(toolchain::tessellar_data_dir());
  fs::create_directories(bin.parent_path());
  fs::copy_file(testing::standin("micromamba"), bin);
  auto& shell = app.shell();
  const auto started = shell.invoke_and_wait(
      "start_cli_task",
      R"({"taskId":"t","tool":"micromamba","args":["--access-token","ya29.PlantedArgToken0000","--password=PlantedArgPass"]})");
  ASSERT_TRUE(started.ok) << started.payload_json;
  ASSERT_TRUE(finished(shell));

  const auto exported = shell.invoke_and_wait("export_logs");
  ASSERT_TRUE(exported.ok) << exported.payload_json;
  const auto entries = testing::read_archive(support::parse_json(exported.payload_json)->get<std::string>());
  ASSERT_FALSE(entries.empty());
  std::string logged;
  for (const auto& entry : entries) logged += entry.content;
  // The task's lines are in the archive, redacted.
  EXPECT_NE(logged.find("[t][stdout] Authorization: Bearer [REDACTED]"), std::string::npos) << logged;
  for (const auto& secret : planted) EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in:\n" << logged;
  // The page still sees what the tool printed.
  EXPECT_NE(shell.events_named("cli-stream-log").at(0).payload_json.find("PlantedBearer"), std::string::npos);
}

// The page shows the export as done: by then the log file (read as it stands, without a flush)
// already tells of it.
TEST(LogExportThroughTheBridge, AnswersOnceItsOwnRecordIsInTheLogFile) {
  testing::RunningApp app;
  app.wait_until_shown();

  const auto exported = app.shell().invoke_and_wait("export_logs");

  ASSERT_TRUE(exported.ok) << exported.payload_json;
  const auto archive = support::parse_json(exported.payload_json)->get<std::string>();
  const auto log = testing::read_file(logs::app_log_dir() / logs::kCurrentLogName);
  EXPECT_NE(log.find("[app][INFO] 日志已导出: " + archive + "\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace tessellar::executor
