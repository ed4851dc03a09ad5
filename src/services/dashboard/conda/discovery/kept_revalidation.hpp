#pragma once

// The last revalidation of each volume, kept in this process with the change stamp of the database
// its rows were read from. While the database gives the same stamp the rows are the same: the next
// revalidation checks them against the disk without reading them again, and when the disk shows
// no change either it hands out the same answer instead of building it anew.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "services/dashboard/conda/discovery/conda_scan_cache.hpp"
#include "services/dashboard/conda/discovery/detect_conda.hpp"

namespace tessellar::conda {

// What an answer holds besides its snapshot's volume name and rows: the mount paths and the
// executable flag the disk showed, and which rows of the snapshot it lists (indices into its
// envs, in order). Two answers of one snapshot with the same inputs are the same.
struct AnswerInputs {
  std::vector<std::string> mount_paths;
  bool is_exe = false;
  std::vector<std::size_t> rows;

  bool operator==(const AnswerInputs&) const = default;
};

// An answer made of a snapshot's rows alone.
struct SnapshotAnswer {
  AnswerInputs inputs;
  std::shared_ptr<const CondaScanResult> result;
};

struct KeptRevalidation {
  db::ChangeStamp stamp;
  std::shared_ptr<const CacheSnapshot> snapshot;
  SnapshotAnswer answer;  // made of `snapshot`
};

// What was kept for the volume named exactly so (trimmed), or null.
std::shared_ptr<const KeptRevalidation> kept_revalidation(std::string_view volume_name);

// Keeps `kept` for its snapshot's volume name in place of what was kept before.
void keep_revalidation(std::shared_ptr<const KeptRevalidation> kept);

}  // namespace tessellar::conda
