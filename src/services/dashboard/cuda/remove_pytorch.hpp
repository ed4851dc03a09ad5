#pragma once

// What the system knows of a conda PyTorch installation: its feature packages, which a private
// environment must not keep, since PyTorch lives there only as the pip distribution "torch".

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tessellar::cuda {

// The PyTorch feature packages, in the order results list them.
inline constexpr std::array<std::string_view, 6> kPytorchFeaturePackages{
    "pytorch", "pytorch-cuda", "pytorch-mutex", "cpuonly", "pytorch-cpu", "pytorch-gpu",
};

// Whether the installed conda names hold a feature package but not "pytorch" itself (names
// compared without regard to ASCII case).
bool pytorch_feature_is_orphaned(const std::unordered_set<std::string>& installed_names);

}  // namespace tessellar::cuda
