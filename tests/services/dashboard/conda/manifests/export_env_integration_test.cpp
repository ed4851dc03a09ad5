/*
 * Exports environments made of small conda-meta records and checks the manifest text, the
 * refusals, the written file and the reveal in the file manager. Most tests call the export
 * directly with the opener of a headless shell, which records what it was asked to reveal; the
 * last goes through the running application's bridge. An environment is built under the data
 * root's envs folder, named in a payload together with its interpreter, and exported, and the
 * result is compared with a complete expected text. The refusal tests also check that a rejected
 * request leaves no trace.
 */
#include "services/dashboard/conda/manifests/export_env.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/dashboard/conda/discovery/env_prefix_scan.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/build_platform.hpp"
#include "support/json_text.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/conda_fixtures.hpp"
#include "support_lib/files.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using support::Json;

// The default channel is a full address, which the export has to shorten to conda-forge. Without a
// requested_spec the package counts as installed but not asked for.
struct Record {
  std::string name;
  std::string version;
  std::string channel = "https://conda.anaconda.org/conda-forge/osx-64";
  std::optional<std::string> requested_spec = std::nullopt;
};

// A private environment <boot data root>/envs/<name> with one conda-meta record per package and
// an interpreter bin/python.
fs::path make_env(const std::string& name, const std::vector<Record>& records) {
  // The folder has to be envs under the data root, since the export turns down environments that
  // lie elsewhere.
  const fs::path prefix = toolchain::tessellar_data_dir() / "envs" / name;
  fs::create_directories(prefix / "conda-meta");
  fs::create_directories(prefix / "bin");
  testing::write_file(prefix / "bin" / "python", "#!python\n");
  for (const auto& record : records) {
    // The build h0_0 is there to be stripped: it appears in none of the expected manifests.
    Json json{{"name", record.name}, {"version", record.version}, {"build", "h0_0"}, {"channel", record.channel}};
    // The key is left out altogether when there is no request, which is a different input from a
    // request of "*".
    if (record.requested_spec) json["requested_spec"] = *record.requested_spec;
    testing::write_file(prefix / "conda-meta" / (record.name + "-" + record.version + "-h0_0.json"), json.dump());
  }
  return prefix;
}

// Only joins the path and does not look at the disk, so it also serves for environments that do
// not exist.
std::string python_of(const fs::path& prefix) { return (prefix / "bin" / "python").string(); }

// The header is cut in two where the selection line goes, because that line differs between the
// two export modes. The platform comes from the build's own constant, so the expected text holds
// on each platform the tests run on.
const std::string kHeaderStart =
    "# This file may be used to create an environment using:\n"
    "#    $ conda create --name <env> --file <this file>\n"
    "#    $ micromamba create -n <env> -f <this file>\n"
    "#\n"
    "# generated-by: Tessellar export-format=2\n"
    "# source-platform: " +
    std::string(support::kCondaPlatform) +
    "\n"
    "# export-mode: portable (name=version, no builds, no prefix; whitelist pip only)\n";
const std::string kHeaderEnd =
    "#\n"
    "# Cross-platform note: build strings and platform runtimes were stripped so\n"
    "# the target machine can re-resolve native libraries for its own OS/arch.\n"
    "\n";

// Only the two Linux builds have a fixed expectation; on other platforms the body is empty.
TEST(ExportEnvPlatform, TheSourcePlatformIsTheRunningBuilds) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(support::kCondaPlatform, "linux-64");
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_EQ(support::kCondaPlatform, "linux-aarch64");
#endif
}

// Each test gets its own shell, so the reveal calls it counts are its own.
class ExportEnv : public ::testing::Test {
 protected:
  error::Result<ExportEnvResult> run(const ExportEnvPayload& payload) {
    return export_portable_environment(payload, shell_.opener());
  }
  // The Conda refusal's text.
  std::string refusal(const ExportEnvPayload& payload) {
    // An export that succeeds against expectation yields a marker text, so the caller's comparison
    // fails with a readable difference and the error is not read from a result that has none. A
    // refusal of another kind is reported here and its text still returned.
    const auto result = run(payload);
    if (result) return "exported";
    EXPECT_EQ(result.error().kind, error::ErrorKind::Conda);
    return result.error().detail;
  }

  shell::headless::HeadlessShell shell_;
};

// The requests decide what is listed: libgdal has none and pyproj asks only for "*", so both drop
// out. __osx and gxx_linux-64 were asked for by name and are still skipped as parts of the
// platform. The version comes from the installed record where there is one, so numpy becomes
// 1.26.4. Zarr's is empty, so zarr>=2.16,<3 gives zarr=2.16 in lower case.
TEST_F(ExportEnv, RequestedSpecsAreTheDependenciesWithPythonFirst) {
  const auto prefix = make_env("geo_data", {
                                               {"python", "3.11.9", "conda-forge", "python=3.11"},
                                               {"numpy", "1.26.4", "conda-forge", "numpy"},
                                               {"libgdal", "3.8.0"},
                                               // Not installed under its name: the spec's pin.
                                               {"Zarr", "", "conda-forge", "zarr>=2.16,<3"},
                                               {"pyproj", "3.6.1", "conda-forge", "*"},
                                               {"__osx", "10.15", "conda-forge", "__osx"},
                                               // Linux's compiler activation, asked for by name.
                                               {"gxx_linux-64", "13.2.0", "conda-forge", "gxx_linux-64"},
                                           });
  testing::CapturedLog log;
  // The blanks around the name are trimmed before it is compared with the folder and written into
  // the manifest.
  const auto result = run({.env_name = " geo_data ", .python_path = python_of(prefix)});
  ASSERT_TRUE(result) << result.error().detail;
  EXPECT_EQ(result->yaml, kHeaderStart + "# selection: requested_spec\n" + kHeaderEnd +
                              "name: geo_data\n"
                              "channels:\n"
                              "  - conda-forge\n"
                              "dependencies:\n"
                              "  - python=3.11\n"
                              "  - numpy=1.26.4\n"
                              "  - zarr=2.16\n");
  EXPECT_TRUE(result->requested_only);
  // Counts python, numpy and zarr, the packages that were written and not the seven records on
  // disk.
  EXPECT_EQ(result->package_count, 3u);
  EXPECT_EQ(result->env_name, "geo_data");
  EXPECT_EQ(result->source_platform, support::kCondaPlatform);
  EXPECT_EQ(result->suggested_filename, "geo_data.environment.yml");
  EXPECT_EQ(result->output_path, std::nullopt);
  // The whole message list is compared, so a second line from the exporter would fail as well. No
  // file was asked for, hence out=None.
  EXPECT_EQ(log.messages("export_env"),
            std::vector<std::string>{"已导出可移植环境 name=geo_data packages=3 requested_only=true platform=" +
                                     std::string(support::kCondaPlatform) + " out=None"});
}

// No record holds a usable request, since the "*" on aaa does not count as one, so the export
// falls back to listing every package that is not tied to a platform. The names are sorted after
// python, and gdal, which has no recorded version, is written without a pin.
TEST_F(ExportEnv, WithoutRequestedSpecsEveryPackageIsASoftPin) {
  const auto prefix = make_env("geo2", {
                                           {"python", "3.12.4"},
                                           {"numpy", "2.1.0+cpu"},
                                           {"zlib", "1.3", "https://repo.anaconda.com/pkgs/main/osx-64"},
                                           {"samtools", "1.19", "bioconda"},
                                           {"gdal", ""},
                                           {"__osx", "10.15"},
                                           {"ld_impl_x86_64", "2.40"},
                                           {"vs2019_runtime", "14"},
                                           {"python_abi", "3.12"},
                                           {"_openmp_mutex", "4.5"},
                                           {"_libgcc_mutex", "0.1"},
                                           {"libstdcxx-ng", "13.2.0"},
                                           {"sysroot_linux-64", "2.17"},
                                           {"gcc_linux-64", "13.2.0"},
                                           {"gxx_linux-64", "13.2.0"},
                                           {"binutils_linux-64", "2.40"},
                                           // Asked for "*": no request.
                                           {"aaa", "1", "conda-forge", "*"},
                                       });
  // These two exist only as Python packages, without a conda record, so they belong in the pip
  // block. There torch keeps its +cpu, whereas the same suffix on numpy's conda version is cut
  // off.
  testing::write_dist_info(prefix, "torch-2.1.0+cpu.dist-info", "torch", "2.1.0+cpu");
  testing::write_dist_info(prefix, "forge3d-0.15.1.dist-info", "forge3d", "0.15.1");
  const auto result = run({.env_name = "geo2", .python_path = python_of(prefix)});
  ASSERT_TRUE(result) << result.error().detail;
  // The pkgs/main address turns into defaults. Samtools stays in the list although its channel,
  // bioconda, is not among the channels written.
  EXPECT_EQ(result->yaml, kHeaderStart + "# selection: all_soft_pins\n" + kHeaderEnd +
                              "name: geo2\n"
                              "channels:\n"
                              "  - conda-forge\n"
                              "  - defaults\n"
                              "dependencies:\n"
                              "  - python=3.12\n"
                              "  - aaa=1\n"
                              "  - gdal\n"
                              "  - numpy=2.1.0\n"
                              "  - samtools=1.19\n"
                              "  - zlib=1.3\n"
                              "  - pip\n"
                              "  - pip:\n"
                              "    - forge3d==0.15.1\n"
                              "    - torch==2.1.0+cpu\n");
  EXPECT_FALSE(result->requested_only);
  EXPECT_EQ(result->channels, (std::vector<std::string>{"conda-forge", "defaults"}));
  // Six conda packages (python, aaa, gdal, numpy, samtools, zlib) and two from pip; the plain pip
  // entry is not counted.
  EXPECT_EQ(result->package_count, 8u);
}

// The export does not invent an interpreter version where none is recorded. The text also ends
// right after numpy, since an environment without Python packages gets no pip block.
TEST_F(ExportEnv, AnEnvironmentWithoutAPythonRecordGetsNoPythonPin) {
  const auto prefix = make_env("nopy", {{"numpy", "2.0.0"}});
  const auto result = run({.env_name = "nopy", .python_path = python_of(prefix)});
  ASSERT_TRUE(result) << result.error().detail;
  EXPECT_TRUE(result->yaml.ends_with("dependencies:\n  - numpy=2.0.0\n")) << result->yaml;
}

// A caller can hand in a scan it already has, and the export must use it only if it belongs to the
// environment in the payload. The second scan is of another folder, and using it would put
// python=3.12 and zarr into the manifest of geo_data.
TEST_F(ExportEnv, AScanOfAnotherFolderIsNotTakenForTheNamedEnvironment) {
  const auto geo = make_env("geo_data", {{"python", "3.11.9"}, {"numpy", "1.26.4", "conda-forge", "numpy"}});
  const auto other = make_env("other", {{"python", "3.12.1"}, {"zarr", "2.18"}});
  const auto scanned_geo = scan_environment_prefix(geo);
  const auto scanned_other = scan_environment_prefix(other);
  ASSERT_TRUE(scanned_geo && scanned_other);
  const ExportEnvPayload payload{.env_name = "geo_data", .python_path = python_of(geo)};
  // The export that does its own scan sets the standard for both handed-in scans.
  const auto expected = run(payload);
  ASSERT_TRUE(expected) << expected.error().detail;
  for (const auto* scanned : {&*scanned_geo, &*scanned_other}) {
    const auto exported = export_scanned_environment(payload, *scanned, shell_.opener());
    ASSERT_TRUE(exported) << exported.error().detail;
    EXPECT_EQ(exported->yaml, expected->yaml) << scanned->name;
  }
  // The checks stand as they do for a scan of its own.
  const auto refused =
      export_scanned_environment({.env_name = "base", .python_path = python_of(geo)}, *scanned_geo, shell_.opener());
  // The scan fits the interpreter here, so only the reserved name is wrong. Supplying a scan does
  // not skip the checks on the payload.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail, "不能导出应用内置或 base 环境");
}

// Sets up one folder for each kind of mismatch and then runs through the refusals. Each case
// breaks one rule, and the exact message shows which check stopped it.
TEST_F(ExportEnv, OnlyTheNamedPrivateEnvironmentIsExported) {
  const auto geo = make_env("geo_data", {{"python", "3.11.9"}});
  const auto other = make_env("other", {{"python", "3.11.9"}});
  const fs::path outside = testing::make_temp_dir("outside");
  testing::write_file(outside / "python", "#!python\n");
  // The link lies in the environment's bin folder but leads out of it, so the place where a path
  // appears to be is not enough to be accepted.
  fs::create_symlink(outside / "python", geo / "bin" / "python3");
  // The opposite situation: the file is inside the environment, but not in its bin folder.
  testing::write_file(geo / "python", "#!python\n");
  const auto linked_root = toolchain::tessellar_data_dir() / "envs" / "linked";
  // The link leads to a complete private environment and is still refused, because the root itself
  // must be a real folder.
  fs::create_directory_symlink(other, linked_root);
  // A complete environment whose parent folder is also called envs, but outside the data root. The
  // folder's name alone must not admit it.
  const auto stray = testing::make_temp_dir("stray") / "envs" / "stray";
  testing::write_conda_env(stray);
  testing::write_file(toolchain::tessellar_data_dir() / "envs" / "plain", "not a folder");

  const struct {
    std::string name;
    std::string python;
    std::string message;
  } cases[] = {
      {"  ", python_of(geo), "环境名称不能为空"},
      {std::string(65, 'a'), python_of(geo), "环境名称过长"},
      {"base", python_of(geo), "不能导出应用内置或 base 环境"},
      {"tessellar", python_of(geo), "不能导出应用内置或 base 环境"},
      {"geo_data", " ", "pythonPath 不能为空，仅允许导出已确认的沙箱环境"},
      {"geo_data", "envs/geo_data/bin/python", "pythonPath 必须是绝对路径"},
      {"geo_data", "/", "无法从 pythonPath 解析环境目录"},
      {"geo_data", python_of(other), "环境名与路径不一致：期望 'geo_data'，路径为 " + other.string()},
      {"geo_data", (geo / "bin" / "python3").string(), "pythonPath 不属于该私有环境，已拒绝导出"},
      {"geo_data", (geo / "python").string(), "pythonPath 不在环境 bin/Scripts 目录内"},
      {"gone", python_of(toolchain::tessellar_data_dir() / "envs" / "gone"), "私有环境不存在: gone"},
      {"linked", python_of(linked_root), "拒绝导出符号链接形式的环境根目录"},
      {"plain", (toolchain::tessellar_data_dir() / "envs" / "plain" / "python").string(),
       "目标不是环境目录: " + (toolchain::tessellar_data_dir() / "envs" / "plain").string()},
      {"stray", python_of(stray), "仅允许导出 Tessellar 私有沙箱 envs/ 下的用户环境"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.python);
    // Saving to Downloads is switched on so that a check running too late would leave a file or a
    // reveal behind, which the lines after the loop would notice.
    EXPECT_EQ(refusal({.env_name = c.name, .python_path = c.python, .save_to_downloads = true}), c.message);
  }
  // Nothing was written or revealed for a refusal.
  EXPECT_FALSE(fs::exists(testing::test_home() / "Downloads"));
  EXPECT_TRUE(shell_.opener_calls().empty());
}

TEST_F(ExportEnv, TheFileGoesWhereThePayloadSays) {
  const auto prefix = make_env("geo_data", {{"python", "3.11.9"}});
  const fs::path downloads = testing::test_home() / "Downloads";
  fs::create_directories(downloads);
  // The plain name and the one numbered 2 are both taken, so the next export has to move on to 3.
  testing::write_file(downloads / "geo_data.environment.yml", "first");
  testing::write_file(downloads / "geo_data.environment-2.yml", "second");

  const auto saved = run({.env_name = "geo_data", .python_path = python_of(prefix), .save_to_downloads = true});
  ASSERT_TRUE(saved) << saved.error().detail;
  const fs::path third = downloads / "geo_data.environment-3.yml";
  EXPECT_EQ(saved->output_path, third.string());
  EXPECT_EQ(testing::read_file(third), saved->yaml);
  // An earlier export is kept and not overwritten.
  EXPECT_EQ(testing::read_file(downloads / "geo_data.environment.yml"), "first");

  // An output path wins over Downloads and is taken as it is, extension and all.
  const fs::path text = testing::make_temp_dir("out") / "new" / "out.txt";
  // The padding around the path is trimmed. The folder new does not exist yet, so the export has
  // to create it before it writes.
  const auto named = run({.env_name = "geo_data",
                          .python_path = python_of(prefix),
                          .output_path = "  " + text.string() + " ",
                          .save_to_downloads = true});
  ASSERT_TRUE(named) << named.error().detail;
  EXPECT_EQ(named->output_path, text.string());
  EXPECT_EQ(testing::read_file(text), named->yaml);

  // One reveal for each written file, in the order of the exports. The second shows the chosen
  // path and nothing for Downloads, though that option was on as well.
  const auto calls = shell_.opener_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].action, shell::headless::OpenerAction::RevealItem);
  EXPECT_EQ(calls[0].path, third);
  EXPECT_EQ(calls[1].path, text);

  // A blank output path and no Downloads: the text only.
  const auto text_only = run({.env_name = "geo_data", .python_path = python_of(prefix), .output_path = " "});
  // A path of blanks counts as no path, so the export succeeds without writing or revealing.
  ASSERT_TRUE(text_only);
  EXPECT_EQ(text_only->output_path, std::nullopt);
  EXPECT_EQ(shell_.opener_calls().size(), 2u);
  // The two prepared files and the one numbered 3; neither later export added to the folder.
  EXPECT_EQ(testing::folder_entries(downloads).size(), 3u);
}

// A failure to write ends the export with an error, whereas a failure to reveal does not, since
// the file is already there by then.
TEST_F(ExportEnv, AFailedWriteOrRevealIsReportedOrDropped) {
  const auto prefix = make_env("geo_data", {{"python", "3.11.9"}});
  const fs::path blocker = testing::make_temp_dir("blocked") / "file";
  testing::write_file(blocker, "x");
  // The parent of the target is a regular file, so the export fails while creating the folder. The
  // error is of the Io kind, unlike the Conda kind used for refused payloads.
  const auto under_file =
      run({.env_name = "geo_data", .python_path = python_of(prefix), .output_path = (blocker / "a.yml").string()});
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().kind, error::ErrorKind::Io);
  EXPECT_EQ(under_file.error().detail, "无法创建导出目录 " + blocker.string() + ": Not a directory");

  const fs::path folder = testing::make_temp_dir("folder");
  // Here the parent exists and the target is itself a folder, so the first step passes and the
  // failure comes from the write.
  const auto onto_folder =
      run({.env_name = "geo_data", .python_path = python_of(prefix), .output_path = folder.string()});
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().detail, "写入 environment.yml 失败 " + folder.string() + ": Is a directory");

  shell_.set_opener_failure("no file manager");
  const fs::path target = folder / "geo.yml";
  // The file manager reports a failure, yet the caller still gets the path of the file.
  const auto unrevealed =
      run({.env_name = "geo_data", .python_path = python_of(prefix), .output_path = target.string()});
  ASSERT_TRUE(unrevealed) << unrevealed.error().detail;
  EXPECT_EQ(unrevealed->output_path, target.string());
}

TEST(ExportEnvCommand, ExportsThroughTheRunningApplicationsBridge) {
  // Both packages carry a request, so the answer below has requestedOnly set and a count of 2.
  const auto prefix = make_env(
      "geo_data", {{"python", "3.11.9", "conda-forge", "python=3.11"}, {"numpy", "1.26.4", "conda-forge", "numpy"}});
  testing::RunningApp app;
  app.wait_until_shown();
  // The page's field names are in camel case, unlike the fields of the payload struct used by the
  // tests above.
  const Json args{{"payload", {{"envName", "geo_data"}, {"pythonPath", python_of(prefix)}, {"saveToDownloads", true}}}};
  const auto answer = app.shell().invoke_and_wait("export_conda_environment_cmd", args.dump());
  ASSERT_TRUE(answer.ok) << answer.payload_json;
  const auto result = support::parse_json(answer.payload_json).value();
  const auto written = testing::test_home() / "Downloads" / "geo_data.environment.yml";
  // The keys are collected in the order in which they were sent, so a changed field order fails as
  // well as a missing field.
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"yaml", "envName", "sourcePlatform", "packageCount", "channels",
                                            "requestedOnly", "outputPath", "suggestedFilename"}));
  EXPECT_EQ(result.at("outputPath"), written.string());
  EXPECT_EQ(result.at("packageCount"), 2);
  EXPECT_EQ(result.at("requestedOnly"), true);
  EXPECT_EQ(result.at("channels"), Json::array({"conda-forge"}));
  // The page and the file on disk get the same text.
  EXPECT_EQ(testing::read_file(written), result.at("yaml").get<std::string>());
  const auto calls = app.shell().opener_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, written);

  // Without a target only the text comes back; a refusal is the page's error record.
  const Json text_only{
      {"payload", {{"envName", "geo_data"}, {"pythonPath", python_of(prefix)}, {"outputPath", nullptr}}}};
  const auto plain = app.shell().invoke_and_wait("export_conda_environment_cmd", text_only.dump());
  ASSERT_TRUE(plain.ok) << plain.payload_json;
  // The field is present with a null value; at() would throw if it had been left out.
  EXPECT_EQ(support::parse_json(plain.payload_json).value().at("outputPath"), nullptr);
  // The interpreter path names nothing this test made, yet the message is about base: the name is
  // checked before the path.
  const auto refused = app.shell().invoke_and_wait("export_conda_environment_cmd",
                                                   R"({"payload":{"envName":"base","pythonPath":"/x/bin/python"}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(
      refused.payload_json,
      R"({"code":"CONDA_ENV_ERROR","message":"Conda 环境状态异常。详情: 不能导出应用内置或 base 环境","success":false})");
  // Stopping gives exit code 0, so the refused command did not upset the application.
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace tessellar::conda
