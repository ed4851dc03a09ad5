/*
 * Caches decoded environment documents for the whole process, keyed by prefix. A lookup copies the
 * shared pointer under the mutex, then compares texts and decodes without it, so two threads may
 * decode the same prefix and the later insert wins.
 */
#include "services/dashboard/conda/discovery/kept_env_details.hpp"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace tessellar::conda {
namespace {

struct KeptDetail {
  std::string text;
  EnvDetail detail;
};

struct KeptDetails {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const KeptDetail>> by_prefix;
};

KeptDetails& kept_details() {
  static KeptDetails& details = *new KeptDetails;
  return details;
}

}  // namespace

std::shared_ptr<const EnvDetail> kept_env_detail(const std::string& prefix, const std::string& detail_json) {
  auto& details = kept_details();
  std::shared_ptr<const KeptDetail> kept;
  {
    std::lock_guard lock(details.mutex);
    const auto found = details.by_prefix.find(prefix);
    if (found != details.by_prefix.end()) kept = found->second;
  }
  // The texts are compared outside the lock, so that environments read side by side do not queue.
  if (kept && kept->text == detail_json) return {kept, &kept->detail};
  auto decoded = read_env_detail(detail_json);
  // An unreadable document leaves an earlier entry for the prefix in place.
  if (!decoded) return nullptr;
  auto fresh = std::make_shared<const KeptDetail>(KeptDetail{detail_json, std::move(*decoded)});
  // Points at the detail but owns the whole KeptDetail, so callers keep it alive after
  // replacement. It must be made before fresh is moved away.
  std::shared_ptr<const EnvDetail> detail(fresh, &fresh->detail);
  std::lock_guard lock(details.mutex);
  details.by_prefix.insert_or_assign(prefix, std::move(fresh));
  return detail;
}

}  // namespace tessellar::conda
