/*
 * Checks how traces of PyTorch are found in a conda prefix and what an edit plan does about them.
 * The early tests cover single steps: splitting a record's file stem, reading its package name and
 * listing the feature packages in conda-meta. Later ones use conda records and pip dist-info
 * directories to tell a CPU build from a CUDA one, and build edit plans on such prefixes. The
 * prefixes are temporary directories, and the plans are inspected, not run.
 */
#include <gtest/gtest.h>

#include "services/dashboard/cuda/add_pytorch.hpp"
#include "services/dashboard/cuda/remove_pytorch.hpp"
#include "support_lib/conda_fixtures.hpp"
#include "support_lib/files.hpp"
#include "support_lib/gpu_fixture.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::cuda {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

std::string describe(const std::optional<DistStem>& stem) {
  return stem ? stem->name + "|" + stem->version + "|" + stem->build : "none";
}

TEST(PytorchLeftovers, RecordStems) {
  // The last two dashes separate version and build, so pytorch-cuda-12.1-ha16c6d3_6 keeps the dash
  // in its name. An empty name or build gives none, as does a version that starts with a letter.
  const std::pair<const char*, const char*> cases[] = {
      {"numpy-1.26.4-py311h_0", "numpy|1.26.4|py311h_0"},
      {"pytorch-cuda-12.1-ha16c6d3_6", "pytorch-cuda|12.1|ha16c6d3_6"},
      {"numpy-1.26.4", "none"},
      {"numpy-v1-0", "none"},
      {"-1.0-0", "none"},
      {"numpy-1.0-", "none"},
  };
  for (const auto& [stem, expected] : cases) EXPECT_EQ(describe(parse_conda_dist_stem(stem)), expected) << stem;
}

TEST(PytorchLeftovers, RecordNames) {
  const fs::path meta = testing::make_temp_dir("env") / "conda-meta";
  fs::create_directories(meta);
  const std::pair<const char*, const char*> files[] = {
      {"gdal-3.8.0-0.json", R"({"name": "GDAL", "version": "3.8.0"})"},
      {"blank-1.0-0.json", R"({"name": "  ", "version": "1.0"})"},
      {"escaped-1.0-0.json", R"({"x": "\"name\"", "name" : "a\"b"})"},
      {"broken-1.0-0.json", "\xff\xfe"},
      {"ignored-1.0-0.JSON", R"({"name": "ignored"})"},
  };
  for (const auto& [name, text] : files) testing::write_file(meta / name, text);
  EXPECT_EQ(conda_record_name_from_file(meta / "gdal-3.8.0-0.json"), "gdal");
  EXPECT_EQ(conda_record_name_from_file(meta / "blank-1.0-0.json"), "blank");
  // The backslash stays in the name: the value is returned as written, without decoding the
  // escape. The quoted "name" inside x is not mistaken for the key.
  EXPECT_EQ(conda_record_name_from_file(meta / "escaped-1.0-0.json"), "a\\\"b");
  // Unreadable JSON, like a blank name above, falls back to the name part of the file stem.
  EXPECT_EQ(conda_record_name_from_file(meta / "broken-1.0-0.json"), "broken");
  // The wanted name is trimmed and compared without regard to case; a blank one matches nothing,
  // and a record ending in .JSON is not counted.
  EXPECT_TRUE(conda_record_present(meta, " GDAL "));
  EXPECT_FALSE(conda_record_present(meta, "  "));
  EXPECT_FALSE(conda_record_present(meta, "ignored"));
}

TEST(PytorchLeftovers, FeaturePackagesOfAPrefix) {
  const fs::path prefix = testing::make_temp_dir("env") / "geo";
  // The prefix directory isn't created yet, which counts as having no packages.
  EXPECT_TRUE(present_pytorch_feature_packages(prefix).empty());
  testing::write_conda_env(prefix,
                           {{"python", "3.11.9"}, {"cpuonly", "2.0"}, {"pytorch-mutex", "1.0"}, {"pytorch", "2.1.0"}});
  // The result has an order of its own, not the order in which the records were written.
  EXPECT_EQ(present_pytorch_feature_packages(prefix), (Names{"pytorch", "pytorch-mutex", "cpuonly"}));

  Names removals{"gdal", "Cpuonly"};
  apply_pytorch_remove_bundle(removals, prefix, false);
  // Cpuonly already covers cpuonly despite its capital, so only the other two found packages are
  // appended.
  EXPECT_EQ(removals, (Names{"gdal", "Cpuonly", "pytorch", "pytorch-mutex"}));
  // The bundle only extended the list of names; the records are still on disk, so all three are
  // reported.
  EXPECT_EQ(error::display_text(assert_pytorch_feature_absent(prefix).error()),
            "Conda 环境状态异常。详情: 卸载 PyTorch 后仍残留: pytorch, pytorch-mutex, cpuonly");
}

TEST(PytorchLeftovers, InstalledVariant) {
  struct Case {
    const char* name;
    std::vector<testing::CondaRecord> records;
    const char* pip_torch;  // version, or none
    std::optional<PytorchVariant> expected;
  };
  const Case cases[] = {
      {"plain pip version", {}, "2.2.2", PytorchVariant::Cpu},
      {"pip cuda label", {}, "2.4.0+cu124", PytorchVariant::Cuda},
      {"pip cpu label", {}, "2.1.0+cpu", PytorchVariant::Cpu},
      {"conda cpuonly", {{"cpuonly", "2.0"}}, nullptr, PytorchVariant::Cpu},
      {"conda pytorch-cuda", {{"pytorch", "2.1.0"}, {"pytorch-cuda", "12.1"}}, nullptr, PytorchVariant::Cuda},
      {"empty conda-meta", {}, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path prefix = testing::make_temp_dir("env") / "geo";
    testing::write_conda_env(prefix, c.records);
    if (c.pip_torch != nullptr) {
      // The label in pip's version decides here: +cu124 means CUDA, while +cpu or no label means
      // CPU.
      testing::write_dist_info(prefix, std::string("torch-") + c.pip_torch + ".dist-info", "torch", c.pip_torch);
    }
    EXPECT_EQ(detect_installed_pytorch_variant(prefix), c.expected) << c.name;
  }
  EXPECT_EQ(detect_installed_pytorch_variant(testing::make_temp_dir("none")), std::nullopt);
}

TEST(PytorchLeftovers, EditPlanWithoutPytorchUninstallsOnly) {
  const fs::path prefix = testing::make_temp_dir("env") / "geo";
  testing::write_conda_env(prefix, {{"python", "3.11.9"}, {"pytorch-mutex", "1.0"}});
  testing::write_dist_info(prefix, "torch-2.5.1+cpu.dist-info", "torch", "2.5.1+cpu");
  Names installs{"pytorch", "PyTorch", "numpy"};
  // Dropping PyTorch reads no variant, so a CUDA text is no error.
  const auto plan = plan_pytorch_edit(installs, prefix, "cuda", false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(installs, (Names{"PyTorch", "numpy"}));
  // The conda record is handed back by name, while the pip build gets an uninstall step of its
  // own.
  EXPECT_EQ(plan->conda_leftovers, Names{"pytorch-mutex"});
  ASSERT_EQ(plan->steps.size(), 1u);
  EXPECT_EQ(plan->steps[0].kind, conda::CliStepKind::PipUninstall);
  EXPECT_EQ(plan->steps[0].args, build_pytorch_pip_uninstall_args());
  EXPECT_EQ(plan->steps[0].python, prefix / "bin" / "python");

  const auto cuda = plan_pytorch_edit(installs, prefix, "cuda", true);
  EXPECT_EQ(cuda.error().detail, "未检测到可用的 NVIDIA 驱动，无法安装 CUDA 版 PyTorch，请安装 NVIDIA 驱动或使用 CPU");
}

TEST(PytorchLeftovers, EditPlanInstallsAndChecksACudaBuildWhereTheDriverIsReady) {
  const fs::path prefix = testing::make_temp_dir("env") / "geo";
  testing::write_conda_env(prefix, {{"python", "3.11.9"}});
  testing::write_dist_info(prefix, "torch-2.5.1+cpu.dist-info", "torch", "2.5.1+cpu");
  testing::GpuFixture machine;
  machine.ready_nvidia_machine();
  Names installs;
  const auto plan = plan_pytorch_edit(installs, prefix, "cuda", true);
  ASSERT_TRUE(plan) << plan.error().detail;
  // The CPU build found by pip has to go first, then the CUDA build is installed and checked.
  ASSERT_EQ(plan->steps.size(), 3u);
  EXPECT_EQ(plan->steps[0].kind, conda::CliStepKind::PipUninstall);
  EXPECT_EQ(plan->steps[1].args, build_pytorch_pip_install_args(PytorchVariant::Cuda));
  EXPECT_EQ(plan->steps[2].args, pytorch_verify_args(true));

  // A CUDA build already there stays without a request, while the driver is ready.
  fs::remove_all(prefix / "lib");
  // The CPU dist-info went with lib, so the cu124 one is the sole torch metadata in the prefix.
  testing::write_dist_info(prefix, "torch-2.5.1+cu124.dist-info", "torch", "2.5.1+cu124");
  const auto kept = plan_pytorch_edit(installs, prefix, std::nullopt, true);
  ASSERT_TRUE(kept) << kept.error().detail;
  EXPECT_TRUE(kept->steps.empty());
}

}  // namespace
}  // namespace tessellar::cuda
