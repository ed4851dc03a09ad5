#pragma once

// The one-time move of the settings, the database and the logs from the folders of earlier
// versions (below Library/Application Support) to the XDG folders. It runs at start before the
// logger opens its folder, so its records are handed back for the logger once it exists.

#include <filesystem>
#include <string>
#include <vector>

#include "logs/logger.hpp"

namespace tessellar::shell::platform {

struct FolderMoveNote {
  logs::Level level;
  std::string message;
};

// Moves each legacy folder that exists to its current place when that place is still free: one
// rename, else a copy (links copied as links) beside the target that is renamed into place and
// then the legacy folder removed. A failed move leaves the legacy folder whole and in use; a
// copy whose source cannot be removed is used from its new place. The data root never moves.
std::vector<FolderMoveNote> move_legacy_folders(const std::filesystem::path& home);

}  // namespace tessellar::shell::platform
