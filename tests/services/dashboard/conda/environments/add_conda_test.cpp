/*
 * Checks how a creation request is cleaned up, refused or turned into a plan, without running a
 * creation. The first tests feed plain values to the functions for names, channels and packages.
 * The fixture tests call prepare_create_environment, which needs a volume and a toolchain on disk
 * because it resolves the volume, picks the program and looks at the target folder. Most checks
 * are tables in which a success and a refusal are both turned into text, so that one comparison
 * covers either.
 */
#include "services/dashboard/conda/environments/add_conda.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "support_lib/conda_fixtures.hpp"
#include "support_lib/files.hpp"
#include "support_lib/private_toolchain.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Turns a result into text for the tables. A success becomes "accepted" and its value is dropped,
// so tests that care about the value read it themselves.
template <class T>
std::string refusal(const error::Result<T>& result) {
  return result ? "accepted" : error::display_text(result.error());
}

const std::string kConda = "Conda 环境状态异常。详情: ";

TEST(CreationRequest, EnvironmentNames) {
  // The limit of 10 counts UTF-8 bytes and comes before the check of the characters. Five Chinese
  // characters take 15 bytes and fail on length; three take 9, pass that check and fail on the
  // character set. "Geo_Data10" has exactly 10 and passes.
  const std::pair<const char*, std::string> cases[] = {
      {"  geo_1 \t", "geo_1"},
      {"Geo_Data10", "Geo_Data10"},
      {"abcdefghijk", kConda + "环境名称过长，请控制在 10 个字符以内"},
      {"环境名称四", kConda + "环境名称过长，请控制在 10 个字符以内"},
      {"地理数", kConda + "环境名称仅允许英文字母、数字和下划线"},
      {"1abc", kConda + "环境名称不能以数字开头"},
      {"geo-1", kConda + "环境名称仅允许英文字母、数字和下划线"},
      {"   ", kConda + "环境名称不能为空"},
  };
  for (const auto& [name, expected] : cases) {
    const auto checked = validate_env_name(name);
    EXPECT_EQ(checked ? *checked : refusal(checked), expected) << name;
  }
}

TEST(CreationRequest, Channels) {
  // Names are trimmed and put in lower case, and a repeated one is dropped at its later place:
  // "Defaults", "conda-forge", "defaults" gives "defaults conda-forge". A missing list and an
  // empty list both mean conda-forge, but a blank entry is refused.
  const std::pair<std::optional<Names>, std::string> cases[] = {
      {std::nullopt, "conda-forge"},
      {Names{}, "conda-forge"},
      {Names{"Defaults", "conda-forge", "defaults"}, "defaults conda-forge"},
      {Names{" CONDA-FORGE "}, "conda-forge"},
      {Names{" "}, kConda + "通道名称不能为空"},
      {Names{"conda-forge", "BioConda"}, kConda + "不支持的通道 'bioconda'，仅允许: conda-forge, defaults"},
  };
  for (const auto& [channels, expected] : cases) {
    const auto kept = normalize_channels(channels);
    EXPECT_EQ(kept ? fmt::format("{}", fmt::join(*kept, " ")) : refusal(kept), expected);
  }
}

TEST(CreationRequest, Packages) {
  // One character over the limit; the table also has a name of 64, the longest that passes.
  const std::string long_name(65, 'a');
  // Blank entries are skipped here, unlike blank channels, and duplicates stay: "NumPy", "  ",
  // "numpy" gives "numpy numpy". A leading dash is refused, which keeps a package name from being
  // read as an option on the command line.
  const std::pair<Names, std::string> cases[] = {
      {{"NumPy", "  ", "numpy"}, "numpy numpy"},
      {{" GDAL ", "scikit-learn", "py_1.2"}, "gdal scikit-learn py_1.2"},
      {{std::string(64, 'a')}, std::string(64, 'a')},
      {{"a..b"}, kConda + "包名非法（仅允许字母数字与 ._-）: a..b"},
      {{"-rf"}, kConda + "包名非法（仅允许字母数字与 ._-）: -rf"},
      {{"geo pandas"}, kConda + "包名非法（仅允许字母数字与 ._-）: geo pandas"},
      {{long_name}, kConda + "包名非法（仅允许字母数字与 ._-）: " + long_name},
  };
  for (const auto& [packages, expected] : cases) {
    const auto kept = normalize_packages(packages);
    EXPECT_EQ(kept ? fmt::format("{}", fmt::join(*kept, " ")) : refusal(kept), expected);
  }
  // A missing list is the same as an empty one, not an error.
  EXPECT_EQ(normalize_packages(std::nullopt).value(), Names{});
}

// A request on the external volume USB, whose data root is USB/Tessellar; the boot volume
// holds the private toolchain.
class CreationPlan : public ::testing::Test {
 protected:
  void SetUp() override { testing::install_standin_toolchain(toolchain::tessellar_data_dir()); }

  // A request that is valid in its volume, name and Python version, so the outcome depends on the
  // packages and the variant.
  CreateEnvPayload request(Names packages, std::optional<std::string> variant = std::nullopt) const {
    return {"USB", "geo_1", "3.11", std::nullopt, std::move(packages), std::move(variant)};
  }

  // Each of these initialisers uses the member above it, so their order has to stay.
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes{fake};
  fs::path usb = volumes.add("USB");
  fs::path data_root = usb / "Tessellar";
};

TEST_F(CreationPlan, ExampleRequestPlansOneMicromambaRunAndACpuBuild) {
  auto plan = prepare_create_environment(request({"NumPy", "pytorch"}));
  ASSERT_TRUE(plan) << refusal(plan);
  const fs::path prefix = data_root / "envs" / "geo_1";
  EXPECT_EQ(plan->task_id, "create-conda-env-geo_1");
  EXPECT_EQ(plan->prefix, prefix);
  EXPECT_EQ(plan->data_dir, data_root);
  // "NumPy" is in lower case and "pytorch" is gone from the conda packages, since a later step
  // installs it through pip. That is why pip is added at the end.
  EXPECT_EQ(plan->args, (Names{"create", "-y", "-p", prefix.string(), "python=3.11", "--override-channels", "-c",
                               "conda-forge", "numpy", "pip"}));
  // PyTorch is carried by its own flag and variant and does not appear among the pip packages.
  EXPECT_TRUE(plan->pip_packages.empty());
  EXPECT_TRUE(plan->with_pytorch);
  EXPECT_EQ(plan->pytorch_variant, "cpu");
  // No micromamba of its own on USB: the boot volume's runs with USB's root prefix.
  EXPECT_EQ(plan->program, toolchain::micromamba_bin(toolchain::tessellar_data_dir()));
  EXPECT_EQ(plan->env, (support::EnvPairs{{"MAMBA_ROOT_PREFIX", (data_root / "mamba").string()}}));
  // Planning already creates the root prefix folder for micromamba, but leaves the environment's
  // own folder to the task.
  EXPECT_TRUE(fs::is_directory(data_root / "mamba"));
  EXPECT_FALSE(fs::exists(prefix));
}

TEST_F(CreationPlan, PipAndPytorchPlans) {
  struct Case {
    Names packages;
    std::optional<std::string> variant;
    Names conda_tail;  // what follows the channels
    Names pip;
    bool pytorch;
  };
  // An explicit "pip" is not added a second time, and duplicate pip packages stay. An empty
  // variant and " CPU " both mean cpu. Without pytorch the variant is ignored, so "cuda" next to
  // gdal is accepted and leaves no variant in the plan.
  const Case cases[] = {
      {{"forge3d", "numpy", "forge3d"}, std::nullopt, {"numpy", "pip"}, {"forge3d", "forge3d"}, false},
      {{"pip", "forge3d"}, std::nullopt, {"pip"}, {"forge3d"}, false},
      {{"pytorch"}, "", {"pip"}, {}, true},
      {{"pytorch"}, " CPU ", {"pip"}, {}, true},
      {{"gdal"}, "cuda", {"gdal"}, {}, false},
  };
  for (const auto& c : cases) {
    auto plan = prepare_create_environment(request(c.packages, c.variant));
    ASSERT_TRUE(plan) << refusal(plan);
    // The first eight arguments are the same in all cases: create, -y, -p, the prefix, the Python
    // version, --override-channels, -c and conda-forge. The packages start at index 8.
    EXPECT_EQ(Names(plan->args.begin() + 8, plan->args.end()), c.conda_tail);
    EXPECT_EQ(plan->pip_packages, c.pip);
    EXPECT_EQ(plan->with_pytorch, c.pytorch);
    EXPECT_EQ(plan->pytorch_variant, c.pytorch ? std::optional<std::string>("cpu") : std::nullopt);
  }
}

TEST_F(CreationPlan, RefusalsComeBeforeAnyRegistration) {
  const std::string no_driver =
      kConda + "未检测到可用的 NVIDIA 驱动，无法安装 CUDA 版 PyTorch，请安装 NVIDIA 驱动或使用 CPU";
  struct Case {
    CreateEnvPayload payload;
    std::string expected;
  };
  // The Python version is trimmed before it is compared. "cuda", "12.4" and "cuda-12.4" are all
  // understood as CUDA and get as far as the driver check, while "auto" and "cu124" are refused
  // with messages of their own. An unknown volume gives an error without the conda prefix text.
  const Case cases[] = {
      {{"USB", "geo_1", " 3.12 ", std::nullopt, std::nullopt, std::nullopt}, "accepted"},
      {{"USB", "geo_1", "3.9", std::nullopt, std::nullopt, std::nullopt},
       kConda + "不支持的 Python 版本 '3.9'，可选: 3.10, 3.11, 3.12"},
      {request({"pytorch"}, "cuda"), no_driver},
      {request({"pytorch"}, "12.4"), no_driver},
      {request({"pytorch"}, "cuda-12.4"), no_driver},
      {request({"pytorch"}, "auto"), kConda + "已取消自动检测，请明确选择 CPU 或 CUDA"},
      {request({"pytorch"}, "cu124"), kConda + "不支持的 PyTorch 变体 'cu124'，请选择 CPU 或 CUDA"},
      {{"Elsewhere", "geo_1", "3.11", std::nullopt, std::nullopt, std::nullopt}, "未找到名为 Elsewhere 的物理卷"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(prepare_create_environment(c.payload)), c.expected);
}

TEST_F(CreationPlan, AnExistingPrefixIsRefused) {
  const fs::path envs = data_root / "envs";
  fs::create_directories(envs / "folder");
  testing::write_file(envs / "file", "");
  // The check for an existing target follows links. "link" leads to a folder that exists and is
  // refused; "dangling" leads nowhere and counts as free. A plain file blocks the name just as a
  // folder does.
  fs::create_symlink(usb, envs / "link");
  fs::create_symlink(usb / "missing", envs / "dangling");
  const std::pair<const char*, std::string> cases[] = {
      {"folder", kConda + "该卷沙箱中已存在名为 'folder' 的环境，请更换名称"},
      {"file", kConda + "该卷沙箱中已存在名为 'file' 的环境，请更换名称"},
      {"link", kConda + "该卷沙箱中已存在名为 'link' 的环境，请更换名称"},
      {"dangling", "accepted"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(refusal(prepare_create_environment({"USB", name, "3.11", std::nullopt, std::nullopt, std::nullopt})),
              expected);
  }
}

}  // namespace
}  // namespace tessellar::conda
