#include "services/dashboard/conda/environments/activate_env.hpp"

#include <gtest/gtest.h>

#include "config/global_config_state.hpp"
#include "services/dashboard/conda/commands.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/files.hpp"
#include "support_lib/private_envs.hpp"
#include "support_lib/temp_home.hpp"
#include "support_lib/terminal_stand_in.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

class Activation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The volume has to exist before an environment can be made on it, and fs::canonical needs an
    // existing path. The tests compare paths as text, so links in the temporary path are resolved
    // here.
    volume_root_ = testing::add_external_volume(disks_, "backup");
    geo_ = fs::canonical(testing::make_private_env(data_, "geo"));
    usb_ = fs::canonical(testing::make_private_env(volume_root_, "usb"));
    volume_root_ = fs::canonical(volume_root_);
  }

  // Returns the content with its line ending, so comparing with "geo\n" checks the newline too.
  static std::string marker(const fs::path& root) { return testing::read_file(root / ".active_env"); }
  // Puts both markers in place without an activation. An empty JSON object is enough, because the
  // tests that use this helper look only at whether that file exists.
  static void mark(const fs::path& root, std::string_view content) {
    testing::write_file(root / ".active_env", content);
    testing::write_file(root / ".active_env.json", "{}");
  }

  testing::FakeDiskutil disks_;
  const testing::RecordingProgram terminal_ =
      testing::sole_terminal_stand_in(testing::TerminalBehaviour::RunsTheCommand);
  const fs::path data_ = toolchain::tessellar_data_dir();
  fs::path volume_root_;
  fs::path geo_;
  fs::path usb_;
};

TEST_F(Activation, WritesBothMarkersByteForByte) {
  // The name goes in with two spaces on both sides and comes back as "geo", so it is trimmed
  // before it reaches the result and the markers.
  auto activated = activate_private_environment({"  geo  ", (geo_ / "bin" / "python").string()});
  ASSERT_TRUE(activated) << error::display_text(activated.error());
  EXPECT_EQ(activated->env_name, "geo");
  EXPECT_EQ(activated->prefix, geo_.string());
  EXPECT_EQ(activated->python_path, (geo_ / "bin" / "python").string());
  EXPECT_TRUE(activated->terminal_opened);
  EXPECT_EQ(activated->terminal_error, std::nullopt);
  EXPECT_EQ(activated->terminal_failure, std::nullopt);
  EXPECT_EQ(marker(data_), "geo\n");
  // The JSON marker has a two-space indent, a fixed key order and no newline at its end, unlike
  // the text marker. The comparison is on the whole text, so a change of serializer settings shows
  // up here.
  EXPECT_EQ(testing::read_file(data_ / ".active_env.json"), "{\n  \"envName\": \"geo\",\n  \"prefix\": \"" +
                                                                geo_.string() + "\",\n  \"pythonPath\": \"" +
                                                                (geo_ / "bin" / "python").string() + "\"\n}");
}

TEST_F(Activation, AnInterpreterThatIsGoneIsRecordedAsWritten) {
  // The environment has no python3.99. The activation still succeeds and keeps the given path
  // instead of falling back to bin/python.
  const std::string python = (geo_ / "bin" / "python3.99").string();
  auto activated = activate_private_environment({"geo", python});
  ASSERT_TRUE(activated);
  EXPECT_EQ(activated->python_path, python);
}

TEST_F(Activation, OnlyTheActivatedDataRootKeepsMarkers) {
  // Markers are planted on the volume first; without them the checks for their absence would pass
  // whatever the activation did.
  mark(volume_root_, "usb\n");
  ASSERT_TRUE(activate_private_environment({"geo", (geo_ / "bin" / "python").string()}));
  EXPECT_EQ(marker(data_), "geo\n");
  EXPECT_FALSE(fs::exists(volume_root_ / ".active_env"));
  EXPECT_FALSE(fs::exists(volume_root_ / ".active_env.json"));

  // The other direction: the markers to be cleared are now the ones that the first activation
  // wrote in data_.
  ASSERT_TRUE(activate_private_environment({"usb", (usb_ / "bin" / "python").string()}));
  EXPECT_EQ(marker(volume_root_), "usb\n");
  EXPECT_FALSE(fs::exists(data_ / ".active_env"));
  EXPECT_FALSE(fs::exists(data_ / ".active_env.json"));
}

TEST_F(Activation, DeactivationClearsOnlyMarkersNamingTheEnvironment) {
  struct Case {
    const char* marker;
    bool cleared;
  };
  // The marker is compared as a whole name after surrounding white space is cut. "geo\r\n" and "
  // geo \n" both become "geo" and match, while "geo_data" merely starts with the name and stays.
  const Case cases[] = {{"other\n", false}, {"geo\r\n", true}, {" geo \n", true}, {"geo_data\n", false}};
  for (const auto& c : cases) {
    // Both files are written anew in each round, since a round that clears them leaves nothing for
    // the next one.
    mark(data_, c.marker);
    auto deactivated = deactivate_private_environment({"geo", (geo_ / "bin" / "python").string()});
    // Finding no matching marker is still a success; markers_cleared tells the two outcomes apart.
    ASSERT_TRUE(deactivated);
    EXPECT_EQ(deactivated->markers_cleared, c.cleared) << c.marker;
    EXPECT_EQ(fs::exists(data_ / ".active_env"), !c.cleared) << c.marker;
    EXPECT_EQ(fs::exists(data_ / ".active_env.json"), !c.cleared) << c.marker;
  }
  // The last case left both files in place, so this leaves the JSON marker alone. Without the text
  // marker there is no name to match and nothing counts as cleared.
  fs::remove(data_ / ".active_env");
  EXPECT_FALSE(deactivate_private_environment({"geo", (geo_ / "bin" / "python").string()})->markers_cleared);
  // A path of one space is refused as empty, so the interpreter path is trimmed before it is
  // checked.
  EXPECT_EQ(error::display_text(deactivate_private_environment({"geo", " "}).error()),
            "Conda 环境状态异常。详情: pythonPath 不能为空，仅允许取消已确认的私有环境激活标记");
}

TEST_F(Activation, ATerminalThatFailsLeavesTheActivationInPlace) {
  const auto failing = testing::sole_terminal_stand_in(testing::TerminalBehaviour::Fails);
  testing::CapturedLog log;
  auto activated = activate_private_environment({"geo", (geo_ / "bin" / "python").string()});
  // The call succeeds although the terminal does not open. The failure is reported inside the
  // result, as a readable message and a short kind, and the markers stay.
  ASSERT_TRUE(activated);
  EXPECT_FALSE(activated->terminal_opened);
  EXPECT_EQ(activated->terminal_error, "终端执行失败: cannot open display");
  EXPECT_EQ(activated->terminal_failure, "failed");
  EXPECT_EQ(marker(data_), "geo\n");
  EXPECT_TRUE(
      log.contains(logs::Level::Warn, "activate_env", "环境已激活，但拉起终端失败: 终端执行失败: cannot open display"));
}

TEST_F(Activation, TheDeletionsCleanUpNeedsOnlyThePath) {
  mark(data_, "geo\n");
  // The folder is gone before the clean-up runs, as after a real deletion, so the clean-up cannot
  // depend on resolving or reading it.
  fs::remove_all(geo_);
  clear_active_env_markers_for_deleted_prefix(geo_, "other");
  EXPECT_EQ(marker(data_), "geo\n");
  clear_active_env_markers_for_deleted_prefix(geo_, "geo");
  EXPECT_FALSE(fs::exists(data_ / ".active_env"));
  clear_active_env_markers_for_deleted_prefix("/", "geo");  // no data root: nothing
}

// The settings that the commands keep; `settings_file_blocked` makes every save fail.
config::GlobalConfigState settings_state(bool settings_file_blocked, std::string default_environment) {
  const fs::path folder = testing::make_temp_dir("config");
  // A folder in the place of the settings file makes the final replacement fail, because a file
  // cannot be renamed onto a directory. This works whatever rights the test runs with.
  if (settings_file_blocked) fs::create_directory(folder / "settings.json");
  config::AppSettings settings;
  settings.conda.default_environment = std::move(default_environment);
  return config::GlobalConfigState(config::ConfigManager{folder, folder / "settings.json"}, settings);
}

TEST_F(Activation, TheCommandsKeepTheDefaultEnvironment) {
  // Starting from "base" makes the change to "geo" visible.
  auto config = settings_state(false, "base");
  const ActivateEnvPayload geo{"geo", (geo_ / "bin" / "python").string()};
  ASSERT_TRUE(activate_conda_environment_cmd(config, geo));
  EXPECT_EQ(config.snapshot().conda.default_environment, "geo");

  // Deactivating another environment leaves the default alone.
  ASSERT_TRUE(deactivate_conda_environment_cmd(config, {"usb", (usb_ / "bin" / "python").string()}));
  EXPECT_EQ(config.snapshot().conda.default_environment, "geo");
  ASSERT_TRUE(deactivate_conda_environment_cmd(config, {"geo", geo.python_path}));
  // Deactivating the environment that is the default empties the setting; it does not go back to
  // "base".
  EXPECT_EQ(config.snapshot().conda.default_environment, "");
}

TEST_F(Activation, AFailedSaveFailsTheCommandWithTheMarkersWritten) {
  auto config = settings_state(true, "base");
  auto activated = activate_conda_environment_cmd(config, {"geo", (geo_ / "bin" / "python").string()});
  ASSERT_FALSE(activated);
  EXPECT_EQ(error::display_text(activated.error()), "环境配置未能正确就绪。详情: 替换配置文件失败: Is a directory");
  // The markers are written before the settings are saved and are not taken back when the save
  // fails. The setting in memory keeps its old value, so it still agrees with what was last
  // accepted.
  EXPECT_EQ(marker(data_), "geo\n");
  EXPECT_EQ(config.snapshot().conda.default_environment, "base");
}

}  // namespace
}  // namespace tessellar::conda
