#pragma once

// How PyTorch gets into a private environment: only as the pip distribution "torch" from the
// PyTorch wheel index, as a CPU build, or a CUDA 12.4 build where this machine can run one.
// Everything runs on its caller's thread; a CUDA request blocks it while the GPUs are scanned.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "services/dashboard/cuda/prepared_cli_step.hpp"
#include "support/child_process.hpp"

namespace tessellar::cuda {

enum class PytorchVariant { Cpu, Cuda };

// "Cpu" or "Cuda", as logs print it.
std::string_view variant_name(PytorchVariant variant);

// The requested variant text, trimmed and compared in ASCII lower case: "cpu", or one of the
// CUDA texts ("cuda", "12.4", "cuda124", "cuda-12.4", …). Blank, "auto" and anything else are
// refused with their own Conda messages.
error::Result<PytorchVariant> parse_pytorch_variant(const std::optional<std::string>& requested);

// The variant a conda build string names ("cuda" or "+cu": Cuda, "cpu": Cpu), if any.
std::optional<PytorchVariant> variant_from_build(std::string_view build);

std::vector<std::string> build_pytorch_pip_install_args(PytorchVariant variant);
std::vector<std::string> build_pytorch_pip_uninstall_args();

// "-c" and the CPU or the CUDA check script.
std::vector<std::string> pytorch_verify_args(bool cuda);
// PYTHONNOUSERSITE=1, PYTHONPATH empty, KMP_DUPLICATE_LIB_OK=TRUE.
support::EnvPairs pytorch_verify_extra_env();

// Nothing when a CUDA build can be installed and run here (Linux x86-64 with a CUDA-capable
// adapter); else the Conda refusal that says why.
error::Result<void> check_cuda_builds();

// A requested variant (parse_pytorch_variant) that this machine can install: a CUDA one only
// when check_cuda_builds allows it.
error::Result<PytorchVariant> parse_installable_variant(const std::optional<std::string>& requested);

// The build a pip version label names: "+cpu" CPU, "+cuXXX" (or cu11/cu12) CUDA, anything else CPU.
PytorchVariant variant_from_pip_version(std::string_view version);

struct PytorchInstallArgs {
  std::vector<std::string> args;
  bool verify_cuda = false;
};

// The PyTorch install of a creation: blank means CPU; a CUDA request needs check_cuda_builds.
error::Result<PytorchInstallArgs> pytorch_install_engine_args(const std::optional<std::string>& requested);

// The check run by prefix/bin/python, which is not looked for.
conda::PreparedCliStep build_pytorch_verify_step_unchecked(const std::filesystem::path& prefix, bool cuda);

// The PyTorch build installed in the prefix: pip's torch by its version label, else what the
// conda records say; nothing when neither tells.
std::optional<PytorchVariant> detect_installed_pytorch_variant(const std::filesystem::path& prefix);

struct PytorchEditPlan {
  // Conda feature packages still installed; the edit removes them.
  std::vector<std::string> conda_leftovers;
  // Uninstall (when pip's torch is there), install, check; or nothing.
  std::vector<conda::PreparedCliStep> steps;
};

// The PyTorch part of a package edit. Drops "pytorch" from the conda installations (PyTorch is
// only ever installed through pip). A requested CUDA build needs check_cuda_builds; without a
// request a detected CUDA build stays the target only while check_cuda_builds allows it.
error::Result<PytorchEditPlan> plan_pytorch_edit(std::vector<std::string>& conda_installs,
                                                 const std::filesystem::path& prefix,
                                                 const std::optional<std::string>& requested, bool wanted);

}  // namespace tessellar::cuda
