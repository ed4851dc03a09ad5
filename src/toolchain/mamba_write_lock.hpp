#pragma once

#include <filesystem>

#include "error/app_error.hpp"
#include "support/fifo_mutex.hpp"

namespace tessellar::toolchain {

// The right to run a micromamba process that writes into a data root, or to delete or purge
// environment folders. One for the process, granted in the order of asking; background tasks
// and the start-up clean-up block their own thread on it.
support::FifoMutex& mamba_write_lock();

// Removes data_root/mamba/pkgs/pkgs.lock unless `pgrep -f micromamba` lists a process other
// than this one. Called by holders of the write lock right before their first micromamba run.
error::Result<void> clear_stale_mamba_lock(const std::filesystem::path& data_root);

}  // namespace tessellar::toolchain
