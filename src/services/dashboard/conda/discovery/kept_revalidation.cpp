#include "services/dashboard/conda/discovery/kept_revalidation.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace tessellar::conda {
namespace {

// Keyed by the name as asked, not folded: the answer carries that spelling.
struct KeptRevalidations {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const KeptRevalidation>, std::less<>> by_volume;
};

KeptRevalidations& kept_revalidations() {
  static KeptRevalidations& kept = *new KeptRevalidations;
  return kept;
}

}  // namespace

std::shared_ptr<const KeptRevalidation> kept_revalidation(std::string_view volume_name) {
  auto& kept = kept_revalidations();
  std::lock_guard lock(kept.mutex);
  const auto found = kept.by_volume.find(volume_name);
  return found == kept.by_volume.end() ? nullptr : found->second;
}

void keep_revalidation(std::shared_ptr<const KeptRevalidation> kept) {
  auto& all = kept_revalidations();
  std::string volume_name = kept->snapshot->volume_name;
  std::shared_ptr<const KeptRevalidation> replaced;  // let go of outside the lock
  std::lock_guard lock(all.mutex);
  replaced = std::exchange(all.by_volume[std::move(volume_name)], std::move(kept));
}

}  // namespace tessellar::conda
