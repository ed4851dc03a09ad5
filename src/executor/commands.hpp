#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/global_config_state.hpp"
#include "error/app_error.hpp"
#include "executor/cli_task.hpp"
#include "executor/manager.hpp"
#include "executor/task_start.hpp"
#include "shell/app_handle.hpp"

namespace tessellar::executor {

// Runs micromamba or gcloud with free arguments as a background task; answers at once.
error::Result<StartCliTaskResponse> start_cli_task(const shell::AppHandle& app, const config::GlobalConfigState& config,
                                                   const TaskRegistry& registry, std::string task_id, CliTool tool,
                                                   std::vector<std::string> args, std::optional<std::string> cwd,
                                                   std::optional<std::uint64_t> timeout_secs);

// Cancels any registered background task by its id exactly as received.
error::Result<void> stop_cli_task(const TaskRegistry& registry, const std::string& task_id);

}  // namespace tessellar::executor
