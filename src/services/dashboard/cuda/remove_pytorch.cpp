#include "services/dashboard/cuda/remove_pytorch.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace tessellar::cuda {

bool pytorch_feature_is_orphaned(const std::unordered_set<std::string>& installed_names) {
  const auto holds = [&](std::string_view wanted) {
    return std::any_of(installed_names.begin(), installed_names.end(),
                       [&](const std::string& name) { return support::equals_ignore_ascii_case(name, wanted); });
  };
  if (holds(kPytorchFeaturePackages.front())) return false;
  return std::any_of(kPytorchFeaturePackages.begin() + 1, kPytorchFeaturePackages.end(), holds);
}

}  // namespace tessellar::cuda
