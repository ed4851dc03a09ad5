#pragma once

// The bridge commands of conda discovery.

#include "db/db_state.hpp"
#include "error/app_error.hpp"
#include "executor/manager.hpp"
#include "executor/task_start.hpp"
#include "services/dashboard/conda/add_conda.hpp"
#include "services/dashboard/conda/conda_template.hpp"
#include "services/dashboard/conda/detect_hardware.hpp"

namespace tessellar::shell {
class AppHandle;
}

namespace tessellar::conda {

// The disk scan on the worker pool ("卷扫描任务异常终止: {}" when the job dies); after a
// successful scan the cache rows of volumes no longer present are pruned, and a pruning
// failure is only logged.
error::Result<DiskScanResult> scan_disks_cmd(const db::DbState& state);

// search_packages on the worker pool ("包搜索任务异常终止: {}" when the job dies).
error::Result<SearchGeoPackagesResult> search_geo_packages_cmd(const SearchGeoPackagesPayload& payload);

// Checks and prepares the creation, then starts it in the background; answers at once.
error::Result<executor::StartCliTaskResponse> create_conda_environment_cmd(const shell::AppHandle& app,
                                                                           const executor::TaskRegistry& registry,
                                                                           const CreateEnvPayload& payload);

}  // namespace tessellar::conda
