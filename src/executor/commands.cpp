/*
 * Connects the start and stop commands to the executor. Starting wraps the app handle in an event
 * emitter and forwards the parameters; the handle must outlive the task, since the emitter only
 * points at it. Stopping goes straight to the registry.
 */
#include "executor/commands.hpp"

namespace tessellar::executor {

error::Result<StartCliTaskResponse> start_cli_task(const shell::AppHandle& app, const config::GlobalConfigState& config,
                                                   const TaskRegistry& registry, std::string task_id, CliTool tool,
                                                   std::vector<std::string> args, std::optional<std::string> cwd,
                                                   std::optional<std::uint64_t> timeout_secs) {
  return launch_cli_task(app_event_emitter(app), config, registry,
                         {std::move(task_id), tool, std::move(args), std::move(cwd), timeout_secs});
}

error::Result<void> stop_cli_task(const TaskRegistry& registry, const std::string& task_id) {
  return registry.cancel_task(task_id);
}

}  // namespace tessellar::executor
