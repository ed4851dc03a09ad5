#pragma once

// Brings the cached scan of a volume up to date with the disk. When the cache can be trusted
// and the volume is mounted where it was, only the cached environments and the data roots'
// environments are looked at: a prefix is scanned again only when its fingerprint changed.
// Otherwise the whole volume is scanned. Either way the write is guarded by the volume's epoch.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "db/conda/conda_scan_cache.hpp"
#include "db/db_state.hpp"
#include "error/app_error.hpp"
#include "services/dashboard/conda/discovery/conda_scan_cache.hpp"
#include "services/dashboard/conda/discovery/detect_conda.hpp"
#include "services/dashboard/conda/discovery/kept_revalidation.hpp"
#include "support/json_codec.hpp"

namespace tessellar::conda {

// What a revalidation decided before it touches the database.
struct RevalidatePlan {
  std::shared_ptr<const CondaScanResult> result = std::make_shared<const CondaScanResult>();
  std::optional<db::conda::VolumeCacheWrite> write;  // the volume's new rows, when anything changed
  std::optional<AnswerInputs> inputs;                // when the answer lists unchanged snapshot rows only
  bool mounted = false;
  bool full_scan = false;
};

// The cheap path: the snapshot's rows checked against the disk through their fingerprints, new
// environments looked for in the search roots only. When `earlier` (an answer made of the same
// snapshot) has the inputs the disk gives now, it is the plan's answer.
RevalidatePlan reconcile_known(const CacheSnapshot& snapshot, const db::conda::VolumeCacheMeta& volume,
                               const std::vector<std::filesystem::path>& mounts,
                               const SnapshotAnswer* earlier = nullptr);

// Writes the plan under the epoch (see replace_volume_if_current); a plan without a write counts
// as committed when the volume is mounted and the epoch still current.
error::Result<bool> commit_plan(db::Connection& conn, const RevalidatePlan& plan, std::uint64_t epoch);

// The answer: when `applied` is false the caller keeps what it shows. The result is shared: an
// unchanged volume gets the one it got last time.
struct CondaCacheRefresh {
  bool applied = false;
  bool volume_mounted = false;
  bool full_scan = false;
  // fresh, or the cached one when the volume is not mounted
  std::shared_ptr<const CondaScanResult> result = std::make_shared<const CondaScanResult>();
};

// Begins an epoch, reads the snapshot through `state` (or takes the one kept while the database's
// change stamp is unchanged), plans, commits, and keeps what it read when it wrote nothing.
error::Result<CondaCacheRefresh> revalidate_conda_cache(const db::DbState& state, std::string_view volume_name);

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::CondaCacheRefresh);
