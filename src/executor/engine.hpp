#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "executor/cancel_channel.hpp"
#include "executor/events.hpp"
#include "executor/manager.hpp"
#include "support/child_process.hpp"

namespace tessellar::executor {

// One command-line step of a background task.
struct EngineRequest {
  // Steps of one task share the id; the first step's id names the task.
  std::string task_id;
  // Used unchanged: no PATH search, no shell.
  std::filesystem::path program;
  std::vector<std::string> args;
  support::EnvPairs envs;
  // Removed when this step fails, is cancelled or times out; kept when it succeeds.
  std::vector<std::filesystem::path> cleanup_paths;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::chrono::seconds> timeout;
  // The caller reports the successful end itself (its own "finished" and final progress).
  bool caller_emits_finish = false;
  // 0: no progress estimation from the output; any other value: estimation on.
  std::uint8_t progress_mode = 0;
};

// Runs the steps in order, each child in a process group of its own, streaming its output and
// lifecycle as events, and unregisters the task at the end. The exit code of the last step
// (always 0) or the error that ended the task. Blocks the calling thread, which must be the
// task's own background thread.
error::Result<std::int32_t> run_engine_sequence(const EventEmitter& emit, const TaskRegistry& registry,
                                                std::vector<EngineRequest> steps, CancelReceiver cancel);

error::Result<std::int32_t> run_engine_result(const EventEmitter& emit, const TaskRegistry& registry,
                                              EngineRequest step, CancelReceiver cancel);

// For callers that learn the outcome from the events alone.
void run_engine(const EventEmitter& emit, const TaskRegistry& registry, EngineRequest step, CancelReceiver cancel);

// Removes each existing directory tree of the list (a symbolic link as a link), logging each
// removal and each failure with the reason; never fails.
void cleanup_paths_best_effort(const std::vector<std::filesystem::path>& paths, std::string_view reason);

}  // namespace tessellar::executor
