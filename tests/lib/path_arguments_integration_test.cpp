/*
 * Sends path arguments that contain a NUL to commands that read, write or delete, and checks that
 * each is refused with its own message and leaves the files alone. A running application receives
 * the calls as the page would send them. The environment and the home folder are looked at
 * afterwards, since a refusal alone would not show that nothing had been touched.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_text.hpp"
#include "support_lib/files.hpp"
#include "support_lib/private_envs.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar {
namespace {

namespace fs = std::filesystem;
using support::Json;

// The system reads a path up to its first NUL: a path argument holding one is refused as an
// invalid path before anything is read, written or removed.
TEST(PathArguments, APathWithANulIsRefusedBeforeAnythingIsTouched) {
  const fs::path data = toolchain::tessellar_data_dir();
  // A real environment, so that a deletion by mistake would have something to remove.
  const fs::path geo = fs::canonical(testing::make_private_env(data, "geo"));
  const fs::path home = testing::test_home();
  testing::RunningApp app;
  app.wait_until_shown();

  // The NUL is added as a single character, because a string literal converted to std::string
  // would end at it. The ending after it is the expected one, so a check of the extension alone
  // would let the path through.
  const auto nul = [](const std::string& before, const std::string& after) { return before + '\0' + after; };
  struct Case {
    const char* command;
    Json payload;
    std::string message;
  };
  // The part before each NUL is a path that matters: a system file, the environment "geo" or the
  // home's .profile. In the delete case the whole text leads to "other", while a system call would
  // stop at "geo". Paths to read and paths to write are refused in different words.
  const Case cases[] = {
      {"parse_conda_environment_yml_cmd", {{"filePath", nul("/etc/passwd", ".yml")}}, "filePath 必须是绝对路径"},
      {"import_conda_environment_cmd",
       {{"volumeName", "Macintosh HD"}, {"filePath", nul("/etc/passwd", ".yml")}},
       "filePath 必须是绝对路径"},
      {"parse_conda_template_vqt_cmd", {{"filePath", nul("/etc/passwd", ".vqt")}}, "filePath 必须是绝对路径"},
      {"parse_devices_vqn_cmd", {{"filePath", nul("/etc/passwd", ".vqn")}}, "filePath 必须是绝对路径"},
      {"delete_conda_environment_cmd",
       {{"envName", "other"}, {"pythonPath", nul(geo.string(), "/../other/bin/python")}},
       "pythonPath 必须是绝对路径"},
      {"export_conda_template_cmd",
       {{"templateId", "geospatial"}, {"outputPath", nul((home / ".profile").string(), ".vqt")}},
       "outputPath 含有非法空字符"},
      {"export_devices_cmd", {{"outputPath", nul((home / ".profile").string(), ".vqn")}}, "outputPath 含有非法空字符"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto answer = app.shell().invoke_and_wait(c.command, Json{{"payload", c.payload}}.dump());
    // Stops the test at once if a command was carried out, as a successful answer need not have a
    // message.
    ASSERT_FALSE(answer.ok) << answer.payload_json;
    // The refusal reaches the page in its kind's words, the command's text last.
    const std::string message = support::parse_json(answer.payload_json).value().at("message");
    EXPECT_TRUE(message.ends_with(c.message)) << message;
  }
  EXPECT_TRUE(fs::exists(geo / "conda-meta"));
  // The file did not exist before, so its presence would mean that an export wrote to the
  // shortened path.
  EXPECT_FALSE(fs::exists(home / ".profile"));
}

}  // namespace
}  // namespace tessellar
