/*
 * Plans how PyTorch is added, swapped or removed in an environment and builds the pip and check
 * commands for it. A request text is turned into a variant, and a CUDA one must also pass the
 * platform and GPU test. The plan then compares that target with the build found in the prefix and
 * emits steps only where they differ. The steps are returned as data and must run in list order. A
 * plan reflects the prefix as it was when read, so it should be made anew after the prefix
 * changes.
 */
#include "services/dashboard/cuda/add_pytorch.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "services/dashboard/conda/catalogue/pip_sandbox.hpp"
#include "services/dashboard/cuda/detect_gpu.hpp"
#include "services/dashboard/cuda/remove_pytorch.hpp"
#include "support/build_platform.hpp"
#include "support/endpoints.hpp"
#include "support/text.hpp"

namespace tessellar::cuda {
namespace {

// Entries must be lower case, since the request is lowered before the lookup. They all select the
// same variant: "11.8" and "12.8" alike lead to the cu124 wheel index.
constexpr std::array<std::string_view, 16> kCudaTexts{
    "cuda",    "11.8",    "12.1",    "12.4",      "12.6",      "12.8",      "cuda118",   "cuda121",
    "cuda124", "cuda126", "cuda128", "cuda-11.8", "cuda-12.1", "cuda-12.4", "cuda-12.6", "cuda-12.8",
};

// Exit code 2 means that a CUDA build was found instead. The small matrix product shows that the
// native libraries load and compute, which an import alone would not.
constexpr std::string_view kCpuCheck = R"(import sys
import torch
print("torch", torch.__version__, "cuda", torch.version.cuda)
if torch.version.cuda is not None:
    sys.stderr.write("期望 CPU 构建，但 torch.version.cuda 不为 None\n")
    sys.exit(2)
x = torch.rand(64, 64)
print("cpu_ok", tuple(torch.matmul(x, x).shape)))";

// The build is tested before the device: on a CPU build is_available is false too, and the failure
// would be blamed on the driver. Exit code 2 means the wrong build, 3 a CUDA build that cannot
// reach a GPU.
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
  // Kept apart from the general refusal so that the user is told to choose instead of being told
  // the word is unknown.
  if (text == "auto") return error::fail(error::AppError::conda("已取消自动检测，请明确选择 CPU 或 CUDA"));
  return error::fail(error::AppError::conda(fmt::format("不支持的 PyTorch 变体 '{}'，请选择 CPU 或 CUDA", text)));
}

std::optional<PytorchVariant> variant_from_build(std::string_view build) {
  const std::string lowered = support::to_ascii_lower(build);
  // CUDA is tested first, so a build string holding both words counts as CUDA. "py3.11_cuda12.4_0"
  // gives Cuda, "py3.11_cpu_0" gives Cpu, and "py3.11_0" gives nothing.
  if (lowered.find("cuda") != std::string::npos || lowered.find("+cu") != std::string::npos) {
    return PytorchVariant::Cuda;
  }
  if (lowered.find("cpu") != std::string::npos) return PytorchVariant::Cpu;
  return std::nullopt;
}

std::vector<std::string> build_pytorch_pip_install_args(PytorchVariant variant) {
  const std::string index =
      support::endpoints().pytorch_wheel_index + (variant == PytorchVariant::Cpu ? "/whl/cpu" : "/whl/cu124");
  // "--index-url" replaces pip's default index, so the build is settled by the index and not by
  // the package name. "--no-user" keeps the install inside the environment, and "--no-input" stops
  // pip from waiting for an answer.
  return {"-m",          "pip", "install", "--no-input", "--no-user", "--disable-pip-version-check",
          "--index-url", index, "torch"};
}

std::vector<std::string> build_pytorch_pip_uninstall_args() {
  // "-y" answers the confirmation that pip would otherwise ask for.
  return {"-m", "pip", "uninstall", "-y", "--disable-pip-version-check", "torch"};
}

std::vector<std::string> pytorch_verify_args(bool cuda) { return {"-c", std::string(cuda ? kCudaCheck : kCpuCheck)}; }

support::EnvPairs pytorch_verify_extra_env() {
  // PYTHONNOUSERSITE keeps a torch in the user's own site directory from being checked in place of
  // the environment's. KMP_DUPLICATE_LIB_OK lets the Intel OpenMP runtime carry on when a second
  // copy is loaded, where it would otherwise abort.
  return {{"PYTHONNOUSERSITE", "1"}, {"PYTHONPATH", ""}, {"KMP_DUPLICATE_LIB_OK", "TRUE"}};
}

error::Result<void> check_cuda_builds() {
#if defined(__APPLE__)
  return error::fail(error::AppError::conda("macOS 不支持 CUDA 版 PyTorch，请使用 CPU（含 Apple Metal/MPS）"));
#elif defined(__linux__) && defined(__x86_64__)
  const auto scanned = scan_gpus();
  // One capable GPU is enough. A failed scan ends in the same refusal as a scan that finds none.
  if (scanned && std::ranges::any_of(scanned->gpus, [](const GpuInfo& gpu) { return gpu.cuda_capable; })) return {};
  return error::fail(
      error::AppError::conda("未检测到可用的 NVIDIA 驱动，无法安装 CUDA 版 PyTorch，请安装 NVIDIA 驱动或使用 CPU"));
#else
  return error::fail(error::AppError::conda(
      fmt::format("此平台（{}）没有 CUDA 版 PyTorch 安装包，请使用 CPU", support::kCondaPlatform)));
#endif
}

error::Result<PytorchVariant> parse_installable_variant(const std::optional<std::string>& requested) {
  auto variant = parse_pytorch_variant(requested);
  // Returns before the GPU scan, so a CPU request never waits for it; a refused text is passed on
  // unchanged.
  if (!variant || *variant == PytorchVariant::Cpu) return variant;
  if (auto available = check_cuda_builds(); !available) return error::fail(std::move(available.error()));
  return variant;
}

error::Result<PytorchInstallArgs> pytorch_install_engine_args(const std::optional<std::string>& requested) {
  PytorchVariant variant = PytorchVariant::Cpu;
  // Tested first because the parser refuses blank text, while here blank stands for CPU.
  if (!blank(requested)) {
    auto parsed = parse_installable_variant(requested);
    if (!parsed) return error::fail(std::move(parsed.error()));
    variant = *parsed;
  }
  return PytorchInstallArgs{build_pytorch_pip_install_args(variant), variant == PytorchVariant::Cuda};
}

// Building the step does not touch the disk, so it can be made before the environment exists.
conda::PreparedCliStep build_pytorch_verify_step_unchecked(const std::filesystem::path& prefix, bool cuda) {
  return conda::PreparedCliStep{
      .args = pytorch_verify_args(cuda),
      .env = pytorch_verify_extra_env(),
      .python = prefix / "bin" / "python",
      .kind = conda::CliStepKind::PytorchVerify,
  };
}

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return text.find(part) != text.npos; });
}

// What the conda records of the prefix say about an installed PyTorch build.
std::optional<PytorchVariant> conda_recorded_variant(const std::filesystem::path& prefix) {
  std::error_code ec;
  std::filesystem::directory_iterator it(prefix / "conda-meta", ec);
  // A prefix without a readable conda-meta folder is no error; it has no records to judge by.
  if (ec) return std::nullopt;
  std::optional<PytorchVariant> pytorch;
  bool cuda_package = false;
  bool cpu_marker = false;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() != ".json") continue;
    const auto parts = parse_conda_dist_stem(it->path().stem().string());
    if (!parts) continue;
    // Keeps the first record whose build string names a variant; one that names none leaves room
    // for a later record.
    if (parts->name == "pytorch" && !pytorch) pytorch = variant_from_build(parts->build);
    if (parts->name == "pytorch-cuda" && !support::trim_unicode(parts->version).empty()) cuda_package = true;
    if (parts->name == "cpuonly") cpu_marker = true;
    if (parts->name == "pytorch-mutex" && support::to_ascii_lower(parts->build).find("cpu") != std::string::npos) {
      cpu_marker = true;
    }
  }
  // Weighed after the loop because directory order is unspecified. The pytorch-cuda package
  // outranks the build string, which outranks the CPU markers: cpuonly beside a CUDA build of
  // pytorch still gives Cuda.
  if (cuda_package) return PytorchVariant::Cuda;
  if (pytorch) return pytorch;
  if (cpu_marker) return PytorchVariant::Cpu;
  return std::nullopt;
}

conda::PreparedCliStep pip_step(std::vector<std::string> args, std::optional<std::filesystem::path> python,
                                conda::CliStepKind kind) {
  return conda::PreparedCliStep{.args = std::move(args), .env = {}, .python = std::move(python), .kind = kind};
}

// Discards the lookup error, so a pip step can be planned with its interpreter left unset.
std::optional<std::filesystem::path> interpreter_if_any(const std::filesystem::path& prefix) {
  auto python = conda::resolve_prefix_python(prefix);
  return python ? std::optional(std::move(*python)) : std::nullopt;
}

}  // namespace

PytorchVariant variant_from_pip_version(std::string_view version) {
  const std::string label = support::to_ascii_lower(version);
  // "2.6.0+cpu" gives Cpu, "2.6.0+cu124" gives Cuda, and a plain "2.6.0" gives Cpu.
  if (label.find("+cpu") != std::string::npos) return PytorchVariant::Cpu;
  return contains_any(label, {"+cu", "cu11", "cu12"}) ? PytorchVariant::Cuda : PytorchVariant::Cpu;
}

std::optional<PytorchVariant> detect_installed_pytorch_variant(const std::filesystem::path& prefix) {
  // A version found here settles the answer; the conda records are read only without one.
  if (const auto version = conda::dist_version_for_names(prefix, {"torch", "pytorch"})) {
    return variant_from_pip_version(*version);
  }
  return conda_recorded_variant(prefix);
}

error::Result<PytorchEditPlan> plan_pytorch_edit(std::vector<std::string>& conda_installs,
                                                 const std::filesystem::path& prefix,
                                                 const std::optional<std::string>& requested, bool wanted) {
  // The caller's list is changed at once, also when PyTorch is not wanted or the request is
  // refused further down.
  std::erase(conda_installs, "pytorch");
  PytorchEditPlan plan{present_pytorch_feature_packages(prefix), {}};
  const bool present = conda::pip_torch_present(prefix);
  // The request is not parsed on this path, so an unusable variant text cannot block a removal.
  if (!wanted) {
    if (present) {
      plan.steps.push_back(
          pip_step(build_pytorch_pip_uninstall_args(), interpreter_if_any(prefix), conda::CliStepKind::PipUninstall));
    }
    return plan;
  }

  const auto installed = detect_installed_pytorch_variant(prefix);
  // Without a request a detected CUDA build stays the target only where it can run.
  PytorchVariant target = PytorchVariant::Cpu;
  // An explicit CUDA request that cannot be met fails the plan, whereas a merely detected CUDA
  // build falls back to the CPU target.
  if (!blank(requested)) {
    auto parsed = parse_installable_variant(requested);
    if (!parsed) return error::fail(std::move(parsed.error()));
    target = *parsed;
  } else if (installed == PytorchVariant::Cuda && check_cuda_builds()) {
    target = PytorchVariant::Cuda;
  }
  // An installed CUDA build on a machine that cannot run it, with no request, has target Cpu and
  // is swapped. An undetected build counts as unchanged, so a present torch of unknown kind is
  // left alone.
  const bool changed = installed && *installed != target;
  const bool install = !present || changed;
  logs::info("add_pytorch", "PyTorch pip 步骤 prefix={} present={} changed={} install={} variant={} conda_leftover={}",
             support::path_text(prefix), present, changed, install, variant_name(target),
             support::debug_list(plan.conda_leftovers));
  if (!install) return plan;

  const auto python = interpreter_if_any(prefix);
  // The old build has to go first: pip regards an installed torch as satisfying the plain name
  // "torch" and would leave it in place.
  if (present) {
    plan.steps.push_back(pip_step(build_pytorch_pip_uninstall_args(), python, conda::CliStepKind::PipUninstall));
  }
  plan.steps.push_back(pip_step(build_pytorch_pip_install_args(target), python, conda::CliStepKind::PipInstall));
  // The check must have a real interpreter, unlike the pip steps, so a failed lookup here rejects
  // the whole plan.
  auto checked = conda::resolve_prefix_python(prefix);
  if (!checked) return error::fail(std::move(checked.error()));
  plan.steps.push_back(conda::PreparedCliStep{.args = pytorch_verify_args(target == PytorchVariant::Cuda),
                                              .env = pytorch_verify_extra_env(),
                                              .python = std::move(*checked),
                                              .kind = conda::CliStepKind::PytorchVerify});
  return plan;
}

}  // namespace tessellar::cuda
