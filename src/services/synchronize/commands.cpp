/*
 * Bridges the lab bundle commands to the functions that do the work. Export and fetch run as
 * blocking jobs whose results are returned to the caller, while the import is handed the
 * application and the task registry directly.
 */
#include "services/synchronize/commands.hpp"

#include "db/db_state.hpp"
#include "shell/app_handle.hpp"
#include "shell/shell.hpp"
#include "support/worker_pool.hpp"

namespace tessellar::synchronize {

error::Result<ExportLabConfigResult> export_lab_config_cmd(const shell::AppHandle& app,
                                                           const ExportLabConfigPayload& payload) {
  return support::run_blocking_job("实验室同步包导出任务异常终止", [&]() -> error::Result<ExportLabConfigResult> {
    const auto* db = app.try_state<db::DbState>();
    // Checked inside the job, so a missing database reaches the caller as an ordinary error
    // result.
    if (db == nullptr) return error::fail(error::AppError::database("数据库未就绪"));
    return db->with_conn([&](db::Connection& conn) { return export_lab_config(conn, payload, app.shell().opener()); });
  });
}

error::Result<FetchLabConfigResult> fetch_lab_config_cmd(FetchLabConfigPayload payload) {
  // The job owns the payload; `mutable` is needed because a lambda's captures are otherwise const
  // and could not be moved on.
  return support::run_blocking_job("实验室同步包拉取任务异常终止", [payload = std::move(payload)]() mutable {
    return fetch_lab_config(std::move(payload));
  });
}

error::Result<SyncLabConfigResult> sync_lab_config_cmd(const shell::AppHandle& app,
                                                       const executor::TaskRegistry& registry,
                                                       SyncLabConfigPayload payload) {
  return sync_lab_config(app, registry, std::move(payload));
}

}  // namespace tessellar::synchronize
