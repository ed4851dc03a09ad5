/*
 * Tests how an exported conda environment manifest is read back: text is loaded from a string or a
 * file, checked for its generator marker, cleaned into a manifest and rendered again for
 * comparison. Most checks are tables of input paired with either the exact result or the exact
 * refusal message, walked by one loop that branches on whether the message is empty. Cleaned
 * manifests are compared as rendered text, so the reader and the renderer are exercised together.
 * The remaining tests cover the round trip, the end of a pip block, sandbox names, and loading
 * limits, including a memory measurement for a very large file.
 */
#include <sys/resource.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "services/dashboard/conda/manifests/manifest_lines.hpp"
#include "services/dashboard/conda/manifests/manifest_sanitize.hpp"
#include "services/dashboard/conda/manifests/portable_env_manifest.hpp"
#include "support/build_platform.hpp"
#include "support/text.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// The trailing newline keeps the marker on a line of its own, so the body put after it starts as
// ordinary YAML.
constexpr std::string_view kMarker = "# generated-by: Tessellar export-format=2\n";

// Both views become strings first because std::string has long had no operator+ that takes a
// string_view.
std::string marked(std::string_view body) { return std::string(kMarker) + std::string(body); }

// The cleaned manifest from its name line on, pip block included.
std::string cleaned_body(const SanitizedImport& sanitized) {
  // The true argument brings the pip block into the text; without it the expected bodies that list
  // pip items could not match.
  const std::string text = render_environment_yml_inner(sanitized.manifest, true);
  // Searching with the leading newline finds a name key only at the start of a line, and the + 1
  // drops that newline from the result. If nothing is found, npos + 1 wraps to 0 and the whole
  // text comes back, so a failed comparison shows everything that was rendered.
  return text.substr(text.find("\nname: ") + 1);
}

// One row of the table. A non-empty error marks the row as a refusal, and then the body, warnings
// and flags are not looked at. The defaults describe a clean import, so a row lists just what
// differs from that; designated initialisers must follow the order of the fields.
struct ManifestCase {
  const char* what;
  std::string text;
  // Either the cleaned body and its warnings, or the refusal.
  std::string body = {};
  // Compared as a whole vector, so the order and number of the warnings matter as well as their
  // wording.
  std::vector<std::string> warnings = {};
  std::string error = {};
  // With nullopt the manifest's own name is used. The value is trimmed before use: " geo1 " ends
  // up as geo1.
  std::optional<std::string> override = std::nullopt;
  // False means the import still succeeds but its own name is missing, malformed or reserved. A
  // valid override makes it true again, as with my-env replaced by geo1.
  bool name_valid = true;
  // Set for version operators as well as build strings: python>=3.10 alone is enough.
  bool builds_stripped = false;
  // True when no pip item survives. If one is dropped but another stays, as with Forge3d>=0.1
  // beside forge3d==0.1.2, it remains false.
  bool pip_section_dropped = false;
};

// Expected once per manifest, however many items were changed: numpy=1.26.4=py311h0, gdal>=3.8 and
// scipy==1.11 in one list give a single warning.
constexpr const char* kStripped = "已剥离 build / 硬钉，改为 name=version 以便跨平台求解";
// Also expected when python is listed but with an operator: python>=3.10 yields no usable version,
// so 3.11 is taken, and this warning comes before the one about stripping.
constexpr const char* kDefaultPython = "清单未指定 python，默认使用 3.11";

// The expected bodies fix a canonical order: python first, then the other conda packages by name.
// Input listing numpy, gdal, scipy, torchvision and python therefore comes out as python, gdal,
// numpy, scipy, torchvision. Names are lowered before duplicates are merged, so NumPy=2.0 replaces
// an earlier numpy=1.0. A surviving pip block also puts pip itself among the conda packages, even
// where the input lacks it.
std::vector<ManifestCase> manifest_cases() {
  // Opening shared by many expected bodies, left open after the dependencies key so that each row
  // appends its items. Rows whose input has no channels use it too, because conda-forge is filled
  // in.
  const std::string conda_forge_numpy = "name: geo\nchannels:\n  - conda-forge\ndependencies:\n";
  // The name rows trace how a candidate is built: 123abc-DEF is lowered, its dash becomes an
  // underscore, and the leading digits go, leaving abc_def; '!!!' leaves nothing, so imported is
  // used. Python is cut to a supported minor version: 3.10.12 becomes 3.10 without a warning of
  // its own, while 3.100 becomes 3.10 with one. A local version suffix is cut from a conda item
  // (torchvision=0.20.1+cpu) but kept on a pip item (torch==2.1.0+cpu).
  return {
      {.what = "source platform of another machine",
       .text = marked("# source-platform: osx-64\nname: geo\nchannels:\n  - conda-forge\ndependencies:\n"
                      "  - python=3.11\n"),
       .body = conda_forge_numpy + "  - python=3.11\n",
       .warnings = {fmt::format("源平台为 osx-64，当前为 {}，将按本机重新下载原生库", support::kCondaPlatform)}},
      {.what = "source platform of this build",
       .text = marked(
           fmt::format("# source-platform: {}\nname: geo\ndependencies:\n  - python=3.11\n", support::kCondaPlatform)),
       .body = conda_forge_numpy + "  - python=3.11\n"},
      {.what = "loose marker in capitals without a format is format 2",
       .text = "# GENERATED-BY: TESSELLAR STUDIO\nname: geo\ndependencies:\n  - python=3.12\n",
       .body = conda_forge_numpy + "  - python=3.12\n"},
      {.what = "loose marker with format 1, after the body",
       .text = "name: geo\ndependencies:\n  - python=3.12\n# Generated-By: tessellar, export-format= 1 \n",
       .body = conda_forge_numpy + "  - python=3.12\n"},
      {.what = "format 3",
       .text = "# generated-by: Tessellar export-format=3\nname: geo\ndependencies:\n  - python\n",
       .error = "不支持的 Tessellar 导出格式版本 '3'（当前支持 1 / 2），请使用匹配版本的软件重新导出"},
      {.what = "empty format",
       .text = "# generated-by: Tessellar export-format=\nname: geo\ndependencies:\n  - python\n",
       .error = "不支持的 Tessellar 导出格式版本 ''（当前支持 1 / 2），请使用匹配版本的软件重新导出"},
      {.what = "no marker at all",
       .text = "# generated-by: someone else\nname: geo\ndependencies:\n  - python=3.11\n",
       .error = "仅支持导入由 Tessellar 导出的环境清单（缺少 generated-by: Tessellar "
                "标识），请先在本软件中导出 .yml 后再导入"},
      {.what = "quoted name with a dash gets a candidate",
       .text = marked("name: \"my-env\"\ndependencies:\n  - python=3.11\n"),
       .body = "name: my_env\nchannels:\n  - conda-forge\ndependencies:\n  - python=3.11\n",
       .warnings = {"原环境名 'my-env' 不符合沙箱规则，建议覆盖为合法名称（候选: 'my_env'）"},
       .name_valid = false},
      {.what = "leading digits leave the candidate, after the ten-character cut",
       .text = marked("name: 123abc-DEF\ndependencies:\n  - python=3.11\n"),
       .body = "name: abc_def\nchannels:\n  - conda-forge\ndependencies:\n  - python=3.11\n",
       .warnings = {"原环境名 '123abc-DEF' 不符合沙箱规则，建议覆盖为合法名称（候选: 'abc_def'）"},
       .name_valid = false},
      {.what = "nothing usable in the name",
       .text = marked("name: '!!!'\ndependencies:\n  - python=3.11\n"),
       .body = "name: imported\nchannels:\n  - conda-forge\ndependencies:\n  - python=3.11\n",
       .warnings = {"原环境名 '!!!' 不符合沙箱规则，建议覆盖为合法名称（候选: 'imported'）"},
       .name_valid = false},
      {.what = "no name",
       .text = marked("dependencies:\n  - python=3.11\n"),
       .body = "name: imported\nchannels:\n  - conda-forge\ndependencies:\n  - python=3.11\n",
       .name_valid = false},
      {.what = "reserved name without override",
       .text = marked("name: base\ndependencies:\n  - python=3.11\n"),
       .body = "name: base\nchannels:\n  - conda-forge\ndependencies:\n  - python=3.11\n",
       .warnings = {"原环境名 'base' 不符合沙箱规则，建议覆盖为合法名称（候选: 'base'）"},
       .name_valid = false},
      {.what = "reserved name as override",
       .text = marked("name: geo\ndependencies:\n  - python=3.11\n"),
       .error = "不能使用保留环境名",
       .override = "base"},
      {.what = "an override replaces the manifest's name",
       .text = marked("name: my-env\ndependencies:\n  - python=3.11\n"),
       .body = "name: geo1\nchannels:\n  - conda-forge\ndependencies:\n  - python=3.11\n",
       .warnings = {"环境名已覆盖为 'geo1'（原清单: 'my-env'）"},
       .override = " geo1 "},
      {.what = "an override of eleven characters",
       .text = marked("name: geo\ndependencies:\n  - python=3.11\n"),
       .error = "环境名称过长，请控制在 10 个字符以内",
       .override = "abcdefghijk"},
      {.what = "inline channels with a channel URL",
       .text = marked("name: geo\nchannels: [conda-forge, 'https://conda.anaconda.org/bioconda/']\n"
                      "dependencies: [python=3.11, gdal]\n"),
       .body = conda_forge_numpy + "  - python=3.11\n  - gdal\n",
       .warnings = {"已丢弃非白名单通道: bioconda"}},
      {.what = "defaults first, and its repository's URL",
       .text = marked("name: geo\nchannels:\n  - defaults\n  - https://repo.anaconda.com/pkgs/main\n  - conda-forge\n"
                      "dependencies:\n  - python=3.11\n"),
       .body = "name: geo\nchannels:\n  - conda-forge\n  - defaults\ndependencies:\n  - python=3.11\n"},
      {.what = "build strings and operators",
       .text = marked("name: geo\ndependencies:\n  - numpy=1.26.4=py311h0\n  - gdal>=3.8\n  - scipy==1.11\n"
                      "  - torchvision=0.20.1+cpu\n  - python=3.10.12\n"),
       .body = conda_forge_numpy + "  - python=3.10\n  - gdal\n  - numpy=1.26.4\n  - scipy\n  - torchvision=0.20.1\n",
       .warnings = {kStripped},
       .builds_stripped = true},
      {.what = "python below the supported versions",
       .text = marked("name: geo\ndependencies:\n  - python=3.9\n"),
       .error = "不支持的 Python 版本 '3.9'，可选: 3.10, 3.11, 3.12"},
      {.what = "python with an operator",
       .text = marked("name: geo\ndependencies:\n  - python>=3.10\n"),
       .body = conda_forge_numpy + "  - python=3.11\n",
       .warnings = {kDefaultPython, kStripped},
       .builds_stripped = true},
      {.what = "python with a longer minor",
       .text = marked("name: geo\ndependencies:\n  - python=3.100\n"),
       .body = conda_forge_numpy + "  - python=3.10\n",
       .warnings = {"Python 3.100 已规范为 3.10"}},
      {.what = "a later item of one name wins",
       .text = marked("name: geo\ndependencies:\n  - numpy=1.0\n  - python=3.11\n  - NumPy=2.0\n"),
       .body = conda_forge_numpy + "  - python=3.11\n  - numpy=2.0\n"},
      {.what = "platform runtimes",
       .text = marked("name: geo\ndependencies:\n  - __glibc\n  - vs2019_win-64\n  - libgcc\n  - python=3.11\n"),
       .body = conda_forge_numpy + "  - python=3.11\n  - libgcc\n",
       .warnings = {"已剔除平台专属包: __glibc", "已剔除平台专属包: vs2019_win-64"}},
      {.what = "unrecognisable items and unsafe names",
       .text = marked("name: geo\ndependencies:\n  - https://x.org/a.conda\n  - local.tar.bz2\n  - \"pkg#1\" # note\n"
                      "  - python=3.11\n"),
       .body = conda_forge_numpy + "  - python=3.11\n",
       .warnings = {"已跳过无法识别的依赖: https://x.org/a.conda", "已跳过无法识别的依赖: local.tar.bz2",
                    "已跳过非法包名: pkg#1"}},
      {.what = "pip items outside the whitelist",
       .text = marked("name: geo\ndependencies:\n  - python=3.11\n  - pip\n  - pip:\n    - forge3d[all]\n"
                      "    - git+https://x.org/forge3d.git\n    - -e ./forge3d\n    - requests\n"),
       .body = conda_forge_numpy + "  - python=3.11\n  - pip\n",
       .warnings = {"已丢弃未在白名单中的 pip 依赖: forge3d[all]",
                    "已丢弃未在白名单中的 pip 依赖: git+https://x.org/forge3d.git",
                    "已丢弃未在白名单中的 pip 依赖: -e ./forge3d", "已丢弃未在白名单中的 pip 依赖: requests",
                    "已丢弃 pip 依赖段（仅支持注册表白名单包）"},
       .pip_section_dropped = true},
      {.what = "whitelisted pip items and a PyPI-only package among the conda items",
       .text = marked("name: geo\ndependencies:\n  - python=3.11\n  - pytorch=2.5.1\n  - pip:\n    - forge3d==0.1.2\n"
                      "    - Forge3d>=0.1\n  - gdal\n"),
       .body = conda_forge_numpy + "  - python=3.11\n  - gdal\n  - pip\n  - pip:\n    - torch==2.5.1\n"
                                   "    - forge3d==0.1.2\n",
       .warnings = {"已将 pytorch 从 conda 段改走 pip 白名单", "已丢弃未在白名单中的 pip 依赖: Forge3d>=0.1"}},
      {.what = "PyTorch's pip distribution torch, as an export writes it",
       .text = marked("name: geo\ndependencies:\n  - python=3.11\n  - pip\n  - pip:\n    - torch==2.1.0+cpu\n"),
       .body = conda_forge_numpy + "  - python=3.11\n  - pip\n  - pip:\n    - torch==2.1.0+cpu\n"},
      {.what = "PyTorch under pip without a version, in capitals",
       .text = marked("name: geo\ndependencies:\n  - python=3.11\n  - pip:\n    - Torch\n"),
       .body = conda_forge_numpy + "  - python=3.11\n  - pip\n  - pip:\n    - torch\n"},
      {.what = "a manifest of pip items only",
       .text = marked("name: geo\ndependencies:\n  - pip:\n    - forge3d\n"),
       .error = "清洗后没有任何可安装的 conda 依赖"},
      {.what = "prefix, variables and unknown keys",
       .text =
           marked("name: geo\nprefix: /opt/envs/geo\nvariables:\n  GDAL_DATA: /x\ndependencies:\n  - python=3.11\n"),
       .body = conda_forge_numpy + "  - python=3.11\n",
       .warnings = {"已忽略 prefix 字段（导入始终写入 Tessellar 沙箱）"}},
      {.what = "name and channels without dependencies",
       .text = marked("name: geo\nchannels:\n  - conda-forge\n"),
       .error = "environment.yml 中 dependencies 为空"},
      {.what = "nothing of a manifest",
       .text = marked("just: text\n"),
       .error = "无法解析 environment.yml：未找到 name / channels / dependencies"},
      {.what = "CR LF line ends",
       .text = "# generated-by: Tessellar export-format=2\r\nname: geo\r\nchannels:\r\n  - defaults\r\n"
               "dependencies:\r\n  - python=3.12\r\n  - numpy=1.26.4\r\n",
       .body =
           "name: geo\nchannels:\n  - conda-forge\n  - defaults\ndependencies:\n  - python=3.12\n  - numpy=1.26.4\n"},
  };
}

// Runs each row through parsing and cleaning. The ASSERT checks end the whole test at the first
// row with the wrong kind of outcome, since reading the value or error of the other kind would not
// be valid; EXPECT mismatches let the later rows run.
TEST(ManifestReader, CleansEachManifestWithItsWarnings) {
  for (const auto& c : manifest_cases()) {
    // Puts the row's description into a failure message, which otherwise would show just the
    // shared line of the loop.
    SCOPED_TRACE(c.what);
    const auto sanitized = parse_and_sanitize(c.text, c.override);
    if (!c.error.empty()) {
      ASSERT_FALSE(sanitized);
      EXPECT_EQ(sanitized.error().kind, error::ErrorKind::Conda);
      EXPECT_EQ(sanitized.error().detail, c.error);
      // A refused row has no manifest, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(sanitized) << sanitized.error().detail;
    EXPECT_EQ(cleaned_body(*sanitized), c.body);
    EXPECT_EQ(sanitized->warnings, c.warnings);
    EXPECT_EQ(sanitized->name_valid_for_sandbox, c.name_valid);
    EXPECT_EQ(sanitized->builds_stripped, c.builds_stripped);
    EXPECT_EQ(sanitized->pip_section_dropped, c.pip_section_dropped);
    // The cleaned manifest carries the platform of this build even when the input named another,
    // as in the osx-64 row; there the foreign platform shows up in a warning instead.
    EXPECT_EQ(sanitized->manifest.source_platform, support::kCondaPlatform);
    EXPECT_FALSE(sanitized->manifest.requested_only);
  }
}

// Renders a manifest, reads it and renders it again. No marker is added by hand, so the rendered
// text must carry one that the reader accepts.
TEST(ManifestReader, ReadsAnExportBackUnchanged) {
  // The values are already in cleaned form: conda-forge before defaults, python first, the rest by
  // name, and pip present because there are pip items. Any other order would be rearranged on
  // reading and the texts would differ. The empty versions cover items written without a pin.
  const PortableEnvManifest exported{
      .name = "geo1",
      .channels = {"conda-forge", "defaults"},
      .dependencies = {{"python", "3.11"}, {"gdal", ""}, {"numpy", "1.26.4"}, {"pip", "24.0"}},
      .pip_dependencies = {{"forge3d", "0.1.2"}, {"pytorch", ""}},
      .source_platform = std::string(support::kCondaPlatform),
      .python_version = "3.11",
      .requested_only = false,
  };
  const std::string text = render_environment_yml_inner(exported, true);
  const auto sanitized = parse_and_sanitize(text, std::nullopt);
  ASSERT_TRUE(sanitized) << sanitized.error().detail;
  // Comparing text shows that both manifests render alike; fields that might not show in the text
  // are checked separately below.
  EXPECT_EQ(render_environment_yml_inner(sanitized->manifest, true), text);
  EXPECT_EQ(sanitized->manifest.python_version, "3.11");
  EXPECT_EQ(sanitized->original_name, "geo1");
  // The hint keeps what the text declared. Here it equals this build's platform, so no platform
  // warning may appear.
  EXPECT_EQ(sanitized->source_platform_hint, support::kCondaPlatform);
  EXPECT_TRUE(sanitized->warnings.empty());
  EXPECT_TRUE(sanitized->name_valid_for_sandbox);
}

// The gdal item, indented like the pip key, must return to the conda list, and forge3d must stay
// in the pip block. The name key comes after the dependencies and closes them, so the indented
// item below it belongs to no list and is ignored.
TEST(ManifestReader, PipBlockEndsAtADependencyLevelItemOrATopLevelKey) {
  const auto sanitized = parse_and_sanitize(marked("dependencies:\n  - python=3.11\n  - pip:\n    - forge3d\n"
                                                   "  - gdal\nname: geo\n  - not_an_item\n"),
                                            std::nullopt);
  ASSERT_TRUE(sanitized) << sanitized.error().detail;
  EXPECT_EQ(cleaned_body(*sanitized),
            "name: geo\nchannels:\n  - conda-forge\ndependencies:\n  - python=3.11\n  - gdal\n  - pip\n  - pip:\n"
            "    - forge3d\n");
}

// Checks the name rule on its own, without a manifest around it.
TEST(ManifestReader, SandboxNamesFollowTheNamingRule) {
  // An empty second string means the name is accepted. The reserved names are matched with their
  // case: base is refused in the manifest table, yet Base passes here. The name tessellar has nine
  // characters, so it clears the ten-character limit and is refused for being reserved.
  const std::pair<const char*, const char*> cases[] = {
      {"  geo_1 ", ""},
      {"", "环境名称不能为空"},
      {"abcdefghijk", "环境名称过长，请控制在 10 个字符以内"},
      {"my-env", "环境名称仅允许英文字母、数字和下划线"},
      {"1geo", "环境名称不能以数字开头"},
      {"env", "不能使用保留环境名"},
      {"tessellar", "不能使用保留环境名"},
      {"Base", ""},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    const auto valid = validate_sandbox_env_name(name);
    if (*error == '\0') {
      ASSERT_TRUE(valid);
      // The returned name is the trimmed one, so "  geo_1 " gives geo_1.
      EXPECT_EQ(*valid, support::trim_unicode(name));
    } else {
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error().detail, error);
    }
  }
}

// Covers which source wins and which check answers first. Text that is not blank is used and the
// path is not even checked, as the relative path in the first row shows; blank text falls back to
// the path.
TEST(ManifestReader, LoadsTheTextOrTheNamedFile) {
  const fs::path folder = testing::make_temp_dir("manifests");
  // The capitals check that the file suffix is compared without regard to case.
  const fs::path yml = folder / "geo.YML";
  testing::write_file(yml, "name: geo\n");
  testing::write_file(folder / "geo.txt", "name: geo\n");
  // The byte 0xFF cannot occur in valid UTF-8, so this file passes the path and suffix checks and
  // fails when its content is decoded.
  testing::write_file(folder / "broken.yaml", "name: \xff\n");
  // The file has to exist before resize_file can extend it.
  testing::write_file(folder / "large.yml", "");
  // One byte over the limit, the smallest size that must be refused: 8388608 + 1 = 8388609.
  fs::resize_file(folder / "large.yml", kManifestByteLimit + 1);
  // The first line is 10 bytes long, so the filler brings the text to exactly 8388608 bytes. It
  // ends in # and not in white space, so trimming cannot shorten it and hide an error at the
  // boundary.
  const std::string at_limit = "name: geo\n" + std::string(kManifestByteLimit - 10, '#');
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> path;
    std::string loaded;
    std::string error;
  };
  // Inline text comes back trimmed, while file content keeps its final newline. The folder row
  // gets the missing-file message, so something that is not a regular file is turned away before
  // its suffix is considered. The last two rows sit on either side of the limit: the exact size
  // loads, one more # is refused.
  const Case cases[] = {
      {"  name: inline \n", "relative.yml", "name: inline", ""},
      {" \n ", yml.string(), "name: geo\n", ""},
      {std::nullopt, " " + yml.string() + " ", "name: geo\n", ""},
      {std::nullopt, std::nullopt, "", "请提供 yamlText 或 filePath"},
      {"", "  ", "", "请提供 yamlText 或 filePath"},
      {std::nullopt, "geo.yml", "", "filePath 必须是绝对路径"},
      {std::nullopt, (folder / "none.yml").string(), "", "yml 文件不存在: " + (folder / "none.yml").string()},
      {std::nullopt, folder.string(), "", "yml 文件不存在: " + folder.string()},
      {std::nullopt, (folder / "geo.txt").string(), "", "仅支持 .yml / .yaml 环境清单"},
      {std::nullopt, (folder / "broken.yaml").string(), "",
       "读取 environment.yml 失败 " + (folder / "broken.yaml").string() + ": stream did not contain valid UTF-8"},
      {std::nullopt, (folder / "large.yml").string(), "", "environment.yml 文件过大（8388609 字节，上限 8388608）"},
      {at_limit, std::nullopt, at_limit, ""},
      {at_limit + "#", std::nullopt, "", "environment.yml 内容过大（8388609 字节，上限 8388608）"},
  };
  for (const auto& c : cases) {
    // Rows without a path are traced as "-".
    SCOPED_TRACE(c.path.value_or("-"));
    const auto loaded = load_yml_text(c.text, c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().detail;
      EXPECT_EQ(*loaded, c.loaded);
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().detail, c.error);
    }
  }
}

// Peak resident memory of this process; Linux gives ru_maxrss in KiB. It is a high-water mark that
// does not fall when memory is released, so it is useful only as a difference between two
// readings.
long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Checks that the size limit is applied before the content is loaded, by watching memory as well
// as the message.
TEST(ManifestReader, AHugeFileIsRefusedUnread) {
  const fs::path huge = testing::make_temp_dir("manifests") / "huge.yml";
  testing::write_file(huge, "");
  // 1 << 30 is 1073741824 bytes, the figure expected in the message below.
  fs::resize_file(huge, std::uintmax_t{1} << 30);  // sparse: no disk used
  // Taken right before the load, so earlier growth of the process, including that of other tests,
  // is not counted.
  const long before = peak_resident_kib();
  const auto loaded = load_yml_text(std::nullopt, huge.string());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().detail, "environment.yml 文件过大（1073741824 字节，上限 8388608）");
  // 64 * 1024 KiB is 64 MiB, a sixteenth of the file's size: room for ordinary allocations, but
  // far less than holding the whole file would add.
  EXPECT_LT(peak_resident_kib() - before, 64 * 1024);
}

}  // namespace
}  // namespace tessellar::conda
