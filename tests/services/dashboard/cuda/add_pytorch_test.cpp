/*
 * Checks how a PyTorch request becomes an installation: reading the requested variant, recognising
 * the variant of an existing build, choosing the pip arguments and preparing the check that runs
 * afterwards. The CUDA path depends on the state of the NVIDIA driver, which GpuFixture sets up
 * step by step within one test. The other tests work on plain text and arguments.
 */
#include "services/dashboard/cuda/add_pytorch.hpp"

#include <gtest/gtest.h>

#include "support_lib/gpu_fixture.hpp"

namespace tessellar::cuda {
namespace {

// Uses the display text of an error, which puts a general sentence before the detail; that is why
// the expected refusals begin with `conda`.
std::string describe(const error::Result<PytorchVariant>& variant) {
  return variant ? std::string(variant_name(*variant)) : error::display_text(variant.error());
}

TEST(PytorchVariants, RequestedTexts) {
  const std::string conda = "Conda 环境状态异常。详情: ";
  // Requests are trimmed and compared without regard to case. Only certain versions are known:
  // 11.8 and 12.4 pass, 12.2 does not. An absent request and a blank one get the same answer.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {" CPU ", "Cpu"},
      {"CUDA-12.4", "Cuda"},
      {"cuda", "Cuda"},
      {"12.4", "Cuda"},
      {"cuda124", "Cuda"},
      {"11.8", "Cuda"},
      {"cu124", conda + "不支持的 PyTorch 变体 'cu124'，请选择 CPU 或 CUDA"},
      {"12.2", conda + "不支持的 PyTorch 变体 '12.2'，请选择 CPU 或 CUDA"},
      {"Auto", conda + "已取消自动检测，请明确选择 CPU 或 CUDA"},
      {"  ", conda + "请明确选择 PyTorch 变体（CPU 或 CUDA 版本）"},
      {std::nullopt, conda + "请明确选择 PyTorch 变体（CPU 或 CUDA 版本）"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(describe(parse_pytorch_variant(text)), expected);
}

TEST(PytorchVariants, BuildStrings) {
  // Build strings follow looser rules than requests: CU121 marks a CUDA build here, although cu124
  // is refused as a request. Without any mark the result is empty, not a guess at CPU.
  const std::pair<const char*, std::optional<PytorchVariant>> cases[] = {
      {"py3.11_cuda12.1_0", PytorchVariant::Cuda},
      {"2.1.0+CU121", PytorchVariant::Cuda},
      {"cpu_py311", PytorchVariant::Cpu},
      {"py311_0", std::nullopt},
  };
  for (const auto& [build, expected] : cases) EXPECT_EQ(variant_from_build(build), expected) << build;
}

TEST(PytorchVariants, CreationInstallsACudaBuildOnlyWithAReadyNvidiaDriver) {
  // Unlike parse_pytorch_variant, which refuses an absent or blank request, creation falls back to
  // the CPU build.
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(), std::optional<std::string>(" "), std::optional<std::string>("cpu")}) {
    const auto install = pytorch_install_engine_args(text);
    ASSERT_TRUE(install);
    EXPECT_EQ(install->args.back(), "torch");
    EXPECT_EQ(install->args[7], "https://download.pytorch.org/whl/cpu");
    EXPECT_FALSE(install->verify_cuda);
  }
  const auto refused = pytorch_install_engine_args("cuda121");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail,
            "未检测到可用的 NVIDIA 驱动，无法安装 CUDA 版 PyTorch，请安装 NVIDIA 驱动或使用 CPU");
  // The argument builder does not look at the driver, so it answers even where the request above
  // was refused.
  EXPECT_EQ(build_pytorch_pip_install_args(PytorchVariant::Cuda)[7], "https://download.pytorch.org/whl/cu124");

  // An NVIDIA card whose driver does not answer is no CUDA machine.
  testing::GpuFixture machine;
  machine.add_card("card0", "0x10de", "0x2786", "0000:01:00.0", "nvidia");
  machine.load_nvidia_module();
  machine.put_nvidia_smi("failing");
  EXPECT_EQ(pytorch_install_engine_args("cuda").error().detail, refused.error().detail);
  machine.put_nvidia_smi("ready");
  // The requested version does not select the package index: 12.1 yields the same arguments as
  // plain cuda.
  for (const char* text : {"cuda", " CUDA-12.4 ", "12.1"}) {
    const auto install = pytorch_install_engine_args(text);
    ASSERT_TRUE(install) << text;
    EXPECT_EQ(install->args, build_pytorch_pip_install_args(PytorchVariant::Cuda)) << text;
    EXPECT_TRUE(install->verify_cuda) << text;
  }
  EXPECT_FALSE(pytorch_install_engine_args("cpu")->verify_cuda);
}

TEST(PytorchVariants, VerificationStep) {
  const auto step = build_pytorch_verify_step_unchecked("/envs/geo", false);
  EXPECT_EQ(step.python, std::filesystem::path("/envs/geo/bin/python"));
  EXPECT_EQ(step.kind, conda::CliStepKind::PytorchVerify);
  // These keep the user's own site-packages and module path out of the check, so it sees the
  // environment's packages, and let it go on if a second OpenMP runtime gets loaded.
  EXPECT_EQ(step.env,
            (support::EnvPairs{{"PYTHONNOUSERSITE", "1"}, {"PYTHONPATH", ""}, {"KMP_DUPLICATE_LIB_OK", "TRUE"}}));
  ASSERT_EQ(step.args.size(), 2u);
  EXPECT_EQ(step.args[0], "-c");
  // The check itself runs against the stand-in interpreter in the creation's tests; here only
  // which script goes with which flag.
  EXPECT_NE(step.args[1].find("cpu_ok"), std::string::npos);
  EXPECT_NE(pytorch_verify_args(true)[1].find("cuda_ok"), std::string::npos);
  // The script must begin with its first statement, with no line break or indentation before it,
  // and end without a newline.
  EXPECT_EQ(step.args[1].front(), 'i');
  EXPECT_NE(step.args[1].back(), '\n');
}

}  // namespace
}  // namespace tessellar::cuda
