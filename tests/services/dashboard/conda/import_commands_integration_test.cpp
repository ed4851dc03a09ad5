#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/build_platform.hpp"
#include "support_lib/conda_fixtures.hpp"
#include "support_lib/files.hpp"
#include "support_lib/private_toolchain.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/mamba_write_lock.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// One text sets off several clean-up rules at once: it has no python entry, gdal carries the build
// h1, conda-forge is not among the channels, the source platform is osx-64, and the hyphen in
// my-env breaks the sandbox's naming rule.
constexpr std::string_view kManifest =
    "# generated-by: Tessellar export-format=2\n# source-platform: osx-64\nname: my-env\nchannels:\n  - defaults\n"
    "dependencies:\n  - gdal=3.8.4=h1\n  - pip:\n    - forge3d==0.1.2\n";

// The manifest commands as the page reaches them, on the external volume USB, with the
// micromamba and python stand-ins making real environments.
class ImportCommands : public ::testing::Test {
 protected:
  // The members, the application among them, are constructed before this runs. The variables and
  // the toolchain are therefore in place before the first command, though not before the
  // application object exists.
  void SetUp() override {
    ::setenv("STANDIN_CONDA_ENVS", "1", 1);
    ::setenv("STANDIN_MANIFEST_COPY", (testing::make_temp_dir("given") / "manifests").c_str(), 1);
    testing::install_standin_toolchain(toolchain::tessellar_data_dir());
    app.wait_until_shown();
  }

  // The answer covers the call alone. For an import or a creation it carries a task id, and the
  // outcome arrives later as an event.
  shell::headless::Answer invoke(const char* command, const nlohmann::json& args) {
    return app.shell().invoke_and_wait(command, args.dump());
  }

  // The order of these members matters: the volumes need the fake disk tool, the path needs the
  // volumes, and the application comes last so that it starts after the volume exists and is torn
  // down first.
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes{fake};
  fs::path usb = volumes.add("USB");
  testing::RunningApp app;
};

TEST_F(ImportCommands, PreviewThroughTheBridge) {
  // An empty object is a well-formed payload with neither a text nor a file path, so the refusal
  // is about the missing source. A refusal still fills payload_json, with the error record in
  // place of a result.
  const auto refused = invoke("parse_conda_environment_yml_cmd", {{"payload", nlohmann::json::object()}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(
      refused.payload_json,
      R"({"code":"CONDA_ENV_ERROR","message":"Conda 环境状态异常。详情: 请提供 yamlText 或 filePath","success":false})");

  // The array form, in field order: a file path, then the text, which wins.
  const auto preview =
      invoke("parse_conda_environment_yml_cmd", {{"payload", {"/nowhere/env.yml", std::string(kManifest), "geo1"}}});
  // The path names no real file, so an accepted preview shows that the file was not needed once a
  // text was given. The third element is the name override.
  ASSERT_TRUE(preview.ok) << preview.payload_json;
  // The result of the clean-up: python=3.11 is put first because the manifest named none,
  // gdal=3.8.4=h1 loses its build, conda-forge goes ahead of defaults, and a plain pip entry is
  // added before the pip block.
  const std::string cleaned =
      "# This file may be used to create an environment using:\n"
      "#    $ conda create --name <env> --file <this file>\n"
      "#    $ micromamba create -n <env> -f <this file>\n"
      "#\n"
      "# generated-by: Tessellar export-format=2\n"
      "# source-platform: " +
      std::string(support::kCondaPlatform) +
      "\n"
      "# export-mode: portable (name=version, no builds, no prefix; whitelist pip only)\n"
      "# selection: all_soft_pins\n"
      "#\n"
      "# Cross-platform note: build strings and platform runtimes were stripped so\n"
      "# the target machine can re-resolve native libraries for its own OS/arch.\n"
      "\n"
      "name: geo1\nchannels:\n  - conda-forge\n  - defaults\ndependencies:\n  - python=3.11\n  - gdal=3.8.4\n"
      "  - pip\n  - pip:\n    - forge3d==0.1.2\n";
  // The ordered type keeps the fields as written here, and the comparison is on the dumped text,
  // so the field order is checked too. The count of 3 is python, gdal and forge3d; the plain pip
  // entry is not counted.
  const nlohmann::ordered_json expected = {
      {"envName", "geo1"},
      {"originalName", "my-env"},
      {"pythonVersion", "3.11"},
      {"channels", {"conda-forge", "defaults"}},
      {"dependencies",
       {{{"name", "python"}, {"version", "3.11"}},
        {{"name", "gdal"}, {"version", "3.8.4"}},
        {{"name", "forge3d"}, {"version", "0.1.2"}}}},
      {"packageCount", 3},
      {"cleanedYaml", cleaned},
      {"warnings",
       {"清单未指定 python，默认使用 3.11", "环境名已覆盖为 'geo1'（原清单: 'my-env'）",
        "已剥离 build / 硬钉，改为 name=version 以便跨平台求解",
        "源平台为 osx-64，当前为 " + std::string(support::kCondaPlatform) + "，将按本机重新下载原生库"}},
      {"sourcePlatformHint", "osx-64"},
      {"nameValidForSandbox", true},
      {"pipSectionDropped", false},
      {"buildsStripped", true},
  };
  EXPECT_EQ(preview.payload_json, expected.dump());
  // Nothing was written anywhere.
  EXPECT_FALSE(fs::exists(usb / "Tessellar"));
}

TEST_F(ImportCommands, ImportThroughTheBridge) {
  // The preview only reports whether a name suits the sandbox, whereas the import refuses one that
  // does not. This payload has no override, so my-env stands and is turned down.
  const auto refused = invoke("import_conda_environment_cmd",
                              {{"payload", {{"volumeName", "USB"}, {"yamlText", std::string(kManifest)}}}});
  EXPECT_EQ(refused.payload_json,
            R"({"code":"CONDA_ENV_ERROR","message":"Conda 环境状态异常。详情: 环境名「my-env」不符合沙箱规则，)"
            R"(请通过 envNameOverride 指定合法名称（最长 10，字母数字下划线）","success":false})");

  const fs::path manifest = testing::make_temp_dir("picked") / "my-env.yaml";
  testing::write_file(manifest, kManifest);
  // The array form again, now as volume, file path, text and override. With a null text the
  // manifest is read from the file, and the task id is built from the override and not from
  // my-env.
  const auto started =
      invoke("import_conda_environment_cmd", {{"payload", {"USB", manifest.string(), nullptr, "geo1"}}});
  ASSERT_TRUE(started.ok) << started.payload_json;
  EXPECT_EQ(started.payload_json, R"({"task_id":"import-conda-env-geo1"})");
  const auto finished = app.wait_for_events("conda-create-finished");
  ASSERT_EQ(finished.size(), 1u);
  const fs::path prefix = usb / "Tessellar" / "envs" / "geo1";
  EXPECT_EQ(finished[0].payload_json,
            R"({"taskId":"import-conda-env-geo1","status":"finished","result":{"envName":"geo1","prefix":")" +
                prefix.string() + R"(","pythonPath":")" + (prefix / "bin/python").string() + R"("},"message":null})");
  EXPECT_TRUE(fs::exists(prefix / "conda-meta" / "gdal-3.8.4-0.json"));
  EXPECT_TRUE(fs::exists(prefix / "lib/python3.11/site-packages/forge3d-0.1.2.dist-info/METADATA"));
  // Taking the write lock waits for the task to let go of it. The cleaned manifest is gone by
  // then, whereas a look straight after the event could come too early.
  std::lock_guard settled(toolchain::mamba_write_lock());
  EXPECT_EQ(testing::folder_entries(usb / "Tessellar" / ".import"), std::vector<std::string>{});
}

TEST_F(ImportCommands, AnExportedEnvironmentImportsAgainAsANewOne) {
  const auto created = invoke("create_conda_environment_cmd", {{"payload",
                                                                {{"volumeName", "USB"},
                                                                 {"envName", "geo"},
                                                                 {"pythonVersion", "3.11"},
                                                                 {"initialPackages", {"numpy", "forge3d"}}}}});
  ASSERT_TRUE(created.ok) << created.payload_json;
  ASSERT_EQ(app.wait_for_events("conda-create-finished").size(), 1u);
  const fs::path envs = usb / "Tessellar" / "envs";

  const auto exported =
      invoke("export_conda_environment_cmd",
             {{"payload", {{"envName", "geo"}, {"pythonPath", (envs / "geo" / "bin" / "python").string()}}}});
  ASSERT_TRUE(exported.ok) << exported.payload_json;
  const std::string yaml = nlohmann::json::parse(exported.payload_json).at("yaml");

  const auto started = invoke("import_conda_environment_cmd",
                              {{"payload", {{"volumeName", "USB"}, {"yamlText", yaml}, {"envNameOverride", "geo2"}}}});
  ASSERT_TRUE(started.ok) << started.payload_json;
  // The creation's event is still counted, so the wait is for two in total and the import's own is
  // the second.
  const auto finished = app.wait_for_events("conda-create-finished", 2);
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(finished[1].payload_json).at("status"), "finished") << finished[1].payload_json;
  // The new environment holds what the exported one held.
  EXPECT_EQ(testing::folder_entries(envs / "geo2" / "conda-meta"),
            testing::folder_entries(envs / "geo" / "conda-meta"));
  const fs::path site = "lib/python3.11/site-packages";
  EXPECT_EQ(testing::folder_entries(envs / "geo2" / site), testing::folder_entries(envs / "geo" / site));
  // Pins the actual content, since the comparison above would also hold if both folders were
  // empty. Only forge3d is here because numpy was installed as a conda package.
  EXPECT_EQ(testing::folder_entries(envs / "geo2" / site), std::vector<std::string>{"forge3d-1.0.dist-info"});
}

}  // namespace
}  // namespace tessellar::conda
