#pragma once

// The lab bundle bridge commands.

#include "error/app_error.hpp"
#include "executor/manager.hpp"
#include "services/synchronize/export_config.hpp"
#include "services/synchronize/fetch_config.hpp"
#include "services/synchronize/import_config.hpp"
#include "shell/app_handle.hpp"

namespace tessellar::synchronize {

// The export on the worker pool with the managed database connection held throughout
// (Database "数据库未就绪" without one; "实验室同步包导出任务异常终止: {}" when the job dies).
error::Result<ExportLabConfigResult> export_lab_config_cmd(const shell::AppHandle& app,
                                                           const ExportLabConfigPayload& payload);

// The fetch as one blocking job.
error::Result<FetchLabConfigResult> fetch_lab_config_cmd(FetchLabConfigPayload payload);

error::Result<SyncLabConfigResult> sync_lab_config_cmd(const shell::AppHandle& app,
                                                       const executor::TaskRegistry& registry,
                                                       SyncLabConfigPayload payload);

}  // namespace tessellar::synchronize
