#pragma once

// Stopping the Python processes that still run from an environment before it is deleted. The
// process list comes from `ps -ax -o pid=,command=`, the signals from `kill`; both run as plain
// children and are waited for.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessellar::conda {

// The ids of a process listing (one process a line: its id, white space, its command line)
// whose command is one of the executables, alone or followed by a space or a tab; ascending,
// without repeats. Lines without a readable id are skipped.
std::vector<std::uint32_t> pids_in_process_listing(std::string_view listing,
                                                   const std::vector<std::string>& executables);

// The same for this machine's processes now; empty when `ps` cannot run or fails.
std::vector<std::uint32_t> find_pids_for_executables(const std::vector<std::string>& executables);

// Sends SIGTERM, then after a pause SIGKILL, to every process started from the environment's
// bin/python or bin/python3 (canonical paths inside the canonical folder `prefix`), never to
// this process. Runs nothing when neither interpreter exists there. Never fails.
void kill_env_python_processes(const std::filesystem::path& prefix);

}  // namespace tessellar::conda
