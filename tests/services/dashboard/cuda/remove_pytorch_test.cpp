/*
 * Checks that a package set counts as orphaned when it holds cpuonly, pytorch-cuda or
 * pytorch-mutex without pytorch, ignoring case; torchvision alone or an empty set does not.
 */
#include "services/dashboard/cuda/remove_pytorch.hpp"

#include <gtest/gtest.h>

namespace tessellar::cuda {
namespace {

TEST(RemovePytorch, FeaturePackagesWithoutPytorchAreOrphaned) {
  const std::pair<std::unordered_set<std::string>, bool> cases[] = {
      {{"cpuonly"}, true},
      {{"numpy", "pytorch-cuda"}, true},
      {{"PyTorch-Mutex"}, true},
      {{"cpuonly", "PyTorch"}, false},
      {{"pytorch"}, false},
      {{"torchvision"}, false},
      {{}, false},
  };
  for (const auto& [names, orphaned] : cases) EXPECT_EQ(pytorch_feature_is_orphaned(names), orphaned);
}

}  // namespace
}  // namespace tessellar::cuda
