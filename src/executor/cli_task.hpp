#pragma once

// The generic command-line task: one allow-listed tool with free arguments, run by the engine as
// a background task.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/global_config_state.hpp"
#include "error/app_error.hpp"
#include "executor/events.hpp"
#include "executor/manager.hpp"
#include "executor/task_start.hpp"
#include "support/child_process.hpp"
#include "support/json_codec.hpp"

namespace tessellar::executor {

// The only programs a generic task may run: the front end never names an executable itself.
enum class CliTool { Micromamba, Gcloud };

// The time limit of a generic task whose request names none.
inline constexpr std::uint64_t DEFAULT_TIMEOUT_SECS = 3600;

// The bridge parameters of start_cli_task (keys taskId, tool, args, cwd, timeoutSecs).
struct StartCliTaskArgs {
  std::string task_id;
  CliTool tool = CliTool::Micromamba;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::optional<std::uint64_t> timeout_secs;  // none: DEFAULT_TIMEOUT_SECS; 0: no limit
};

// The step's time limit for a request: none given gives DEFAULT_TIMEOUT_SECS, 0 and limits too
// large to represent give none.
std::optional<std::chrono::seconds> cli_task_time_limit(std::optional<std::uint64_t> timeout_secs);

struct ResolvedTool {
  std::string program;
  support::EnvPairs envs;
};

// The program and the environment pairs of a tool, from the settings: the private micromamba
// of the data directory, or the user's configured gcloud with the user's own configuration.
error::Result<ResolvedTool> resolve_tool_executable(CliTool tool, const config::GlobalConfigState& config);

// Validates the request, registers the task and runs the tool as a background task of the
// engine on a thread of its own; answers at once. The child's own failures reach the page only
// through the task's events.
error::Result<StartCliTaskResponse> launch_cli_task(const EventEmitter& emit, const config::GlobalConfigState& config,
                                                    const TaskRegistry& registry, StartCliTaskArgs args);

}  // namespace tessellar::executor

TESSELLAR_JSON_CODEC(tessellar::executor::CliTool);
