#include "services/dashboard/cuda/add_pytorch.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "support/endpoints.hpp"
#include "support/text.hpp"

namespace tessellar::cuda {
namespace {

constexpr std::array<std::string_view, 16> kCudaTexts{
    "cuda",    "11.8",    "12.1",    "12.4",      "12.6",      "12.8",      "cuda118",   "cuda121",
    "cuda124", "cuda126", "cuda128", "cuda-11.8", "cuda-12.1", "cuda-12.4", "cuda-12.6", "cuda-12.8",
};

constexpr std::string_view kCpuCheck = R"(import sys
import torch
print("torch", torch.__version__, "cuda", torch.version.cuda)
if torch.version.cuda is not None:
    sys.stderr.write("期望 CPU 构建，但 torch.version.cuda 不为 None\n")
    sys.exit(2)
x = torch.rand(64, 64)
print("cpu_ok", tuple(torch.matmul(x, x).shape)))";

constexpr std::string_view kCudaCheck = R"(import sys
import torch
print("torch", torch.__version__, "cuda", torch.version.cuda)
if torch.version.cuda is None:
    sys.stderr.write("PyTorch 仍是 CPU 构建（torch.version.cuda is None）\n")
    sys.exit(2)
if not torch.cuda.is_available():
    sys.stderr.write("已安装 CUDA 构建，但运行时不可用。请检查 NVIDIA 驱动。\n")
    sys.exit(3)
print("cuda_ok", torch.cuda.get_device_name(0)))";

bool blank(const std::optional<std::string>& text) { return !text || support::trim_unicode(*text).empty(); }

}  // namespace

std::string_view variant_name(PytorchVariant variant) { return variant == PytorchVariant::Cpu ? "Cpu" : "Cuda"; }

error::Result<PytorchVariant> parse_pytorch_variant(const std::optional<std::string>& requested) {
  if (blank(requested)) return error::fail(error::AppError::conda("请明确选择 PyTorch 变体（CPU 或 CUDA 版本）"));
  const std::string text = support::to_ascii_lower(support::trim_unicode(*requested));
  if (text == "cpu") return PytorchVariant::Cpu;
  if (std::find(kCudaTexts.begin(), kCudaTexts.end(), text) != kCudaTexts.end()) return PytorchVariant::Cuda;
  if (text == "auto") return error::fail(error::AppError::conda("已取消自动检测，请明确选择 CPU 或 CUDA"));
  return error::fail(error::AppError::conda(fmt::format("不支持的 PyTorch 变体 '{}'，请选择 CPU 或 CUDA", text)));
}

std::optional<PytorchVariant> variant_from_build(std::string_view build) {
  const std::string lowered = support::to_ascii_lower(build);
  if (lowered.find("cuda") != std::string::npos || lowered.find("+cu") != std::string::npos) {
    return PytorchVariant::Cuda;
  }
  if (lowered.find("cpu") != std::string::npos) return PytorchVariant::Cpu;
  return std::nullopt;
}

std::vector<std::string> build_pytorch_pip_install_args(PytorchVariant variant) {
  const std::string index =
      support::endpoints().pytorch_wheel_index + (variant == PytorchVariant::Cpu ? "/whl/cpu" : "/whl/cu124");
  return {"-m",          "pip", "install", "--no-input", "--no-user", "--disable-pip-version-check",
          "--index-url", index, "torch"};
}

std::vector<std::string> build_pytorch_pip_uninstall_args() {
  return {"-m", "pip", "uninstall", "-y", "--disable-pip-version-check", "torch"};
}

std::vector<std::string> pytorch_verify_args(bool cuda) { return {"-c", std::string(cuda ? kCudaCheck : kCpuCheck)}; }

support::EnvPairs pytorch_verify_extra_env() {
  return {{"PYTHONNOUSERSITE", "1"}, {"PYTHONPATH", ""}, {"KMP_DUPLICATE_LIB_OK", "TRUE"}};
}

error::AppError cuda_refused() {
  return error::AppError::conda("macOS 不支持 CUDA 版 PyTorch，请使用 CPU（含 Apple Metal/MPS）");
}

error::Result<PytorchInstallArgs> pytorch_install_engine_args(const std::optional<std::string>& requested) {
  if (!blank(requested)) {
    auto variant = parse_pytorch_variant(requested);
    if (!variant) return error::fail(std::move(variant.error()));
    if (*variant == PytorchVariant::Cuda) return error::fail(cuda_refused());
  }
  return PytorchInstallArgs{build_pytorch_pip_install_args(PytorchVariant::Cpu), false};
}

conda::PreparedCliStep build_pytorch_verify_step_unchecked(const std::filesystem::path& prefix, bool cuda) {
  return conda::PreparedCliStep{
      .args = pytorch_verify_args(cuda),
      .env = pytorch_verify_extra_env(),
      .python = prefix / "bin" / "python",
      .kind = conda::CliStepKind::PytorchVerify,
  };
}

}  // namespace tessellar::cuda
