#pragma once

#include <filesystem>
#include <functional>

#include "error/app_error.hpp"

namespace tessellar::conda {

// Called after each successful removal (directories after their contents); the deletion's
// progress reporting counts entries through it.
using RemovedEntryHook = std::function<void()>;

// Deletes the tree at `path` entry by entry without ever following a symbolic link (a link is
// removed, its target stays) and without changing permissions. A path that does not exist is
// no error; the first failure stops the pass with an Io error.
error::Result<void> recursive_safe_delete(const std::filesystem::path& path, const RemovedEntryHook& on_removed = {});

// Removes every "dead_sandbox_…" leftover of interrupted deletions in a staging folder;
// failures are logged as warnings and skipped. Never fails.
void cleanup_stale_purge_entries(const std::filesystem::path& staging);

// The start-up clean-up of the boot volume's staging folder (tmp/purge of the data directory),
// holding the micromamba write lock; blocks the calling thread until the lock is free.
void cleanup_stale_purge_trash();

}  // namespace tessellar::conda
