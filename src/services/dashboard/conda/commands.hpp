#pragma once

// The bridge commands of conda discovery, environment operations and environment templates.

#include <memory>

#include "config/global_config_state.hpp"
#include "db/db_state.hpp"
#include "error/app_error.hpp"
#include "executor/manager.hpp"
#include "executor/task_start.hpp"
#include "services/dashboard/conda/discovery/conda_cache_revalidation.hpp"
#include "services/dashboard/conda/discovery/conda_scan_cache.hpp"
#include "services/dashboard/conda/discovery/detect_activated_conda.hpp"
#include "services/dashboard/conda/discovery/detect_conda.hpp"
#include "services/dashboard/conda/discovery/detect_hardware.hpp"
#include "services/dashboard/conda/environments/activate_env.hpp"
#include "services/dashboard/conda/environments/add_conda.hpp"
#include "services/dashboard/conda/environments/add_conda_and_env.hpp"
#include "services/dashboard/conda/environments/delete_conda.hpp"
#include "services/dashboard/conda/environments/edit_packages.hpp"
#include "services/dashboard/conda/manifests/export_env.hpp"
#include "services/dashboard/conda/manifests/import_env.hpp"
#include "services/dashboard/conda/search/package_search.hpp"
#include "services/dashboard/conda/templates/conda_template.hpp"
#include "services/dashboard/conda/templates/export_conda_template.hpp"
#include "services/dashboard/conda/templates/import_conda_template.hpp"

namespace tessellar::shell {
class AppHandle;
}

namespace tessellar::conda {

// The disk scan on the worker pool ("卷扫描任务异常终止: {}" when the job dies); after a
// successful scan the cache rows of volumes no longer present are pruned, and a pruning
// failure is only logged.
error::Result<DiskScanResult> scan_disks_cmd(const db::DbState& state);

// A full scan of the volume on the worker pool ("Conda 扫描任务异常终止: {}" when the job dies),
// begun under a new epoch, answered at once and then written to the cache, one finished scan
// after another, while that epoch is current. A stale or failed write is only logged. The
// answer shares the scan's result, so the whole of it is never copied.
error::Result<std::shared_ptr<const CondaScanResult>> scan_conda_environments_cmd(const db::DbState& state,
                                                                                  const ScanCondaArgs& args);

// Returns once the cache writes of the scans answered so far are done: a load or a revalidation
// reads the cache as those scans left it.
void await_scan_cache_writes();

// The volume's cached scan, read on the worker pool through a private connection to the same
// database file ("Conda 缓存读取异常终止: {}" when the job dies).
error::Result<CondaCacheLoad> load_conda_env_cache_cmd(const db::DbState& state, const ScanCondaArgs& args);

// The revalidation of the volume's cache on the worker pool through a private connection
// ("Conda 缓存核对异常终止: {}" when the job dies).
error::Result<CondaCacheRefresh> revalidate_conda_env_cache_cmd(const db::DbState& state, const ScanCondaArgs& args);

// The active environment of the volume, with the settings' default environment copied first
// ("激活环境探测任务异常终止: {}" when the job dies).
error::Result<ActivatedCondaResult> detect_activated_conda_cmd(const config::GlobalConfigState& config,
                                                               const DetectActivatedCondaArgs& args);

// search_packages on the worker pool ("包搜索任务异常终止: {}" when the job dies).
error::Result<SearchGeoPackagesResult> search_geo_packages_cmd(const SearchGeoPackagesPayload& payload);

// The activation on the worker pool ("激活环境任务异常终止: {}" when the job dies), then the
// environment becomes the default environment of the settings. A failed save fails the command
// although the markers are written.
error::Result<ActivateEnvResult> activate_conda_environment_cmd(config::GlobalConfigState& config,
                                                                const ActivateEnvPayload& payload);

// The deactivation on the worker pool ("取消激活任务异常终止: {}"), then the default environment
// is cleared when it is this one.
error::Result<DeactivateEnvResult> deactivate_conda_environment_cmd(config::GlobalConfigState& config,
                                                                    const DeactivateEnvPayload& payload);

// Checks and prepares the creation, then starts it in the background; answers at once.
error::Result<executor::StartCliTaskResponse> create_conda_environment_cmd(const shell::AppHandle& app,
                                                                           const executor::TaskRegistry& registry,
                                                                           const CreateEnvPayload& payload);

// Installs the private toolchain first ("welcome-env-progress"), then starts the creation;
// answers only once the install has ended.
error::Result<executor::StartCliTaskResponse> create_conda_and_env_cmd(const shell::AppHandle& app,
                                                                       const executor::TaskRegistry& registry,
                                                                       const CreateCondaAndEnvPayload& payload);

// Plans the package edit, then starts it in the background; answers at once.
error::Result<executor::StartCliTaskResponse> add_conda_packages_cmd(const shell::AppHandle& app,
                                                                     const executor::TaskRegistry& registry,
                                                                     const AddPackagesPayload& payload);

// Checks the request, registers "delete-conda-env-{name}" and starts the deletion task; answers
// at once. A refused request registers nothing and touches nothing.
error::Result<executor::StartCliTaskResponse> delete_conda_environment_cmd(const shell::AppHandle& app,
                                                                           const executor::TaskRegistry& registry,
                                                                           const DeleteEnvPayload& payload);

// The portable export on the worker pool ("环境导出任务异常终止: {}" when the job dies).
error::Result<ExportEnvResult> export_conda_environment_cmd(const shell::Opener& opener,
                                                            const ExportEnvPayload& payload);

// The manifest preview on the worker pool ("环境清单解析任务异常终止: {}" when the job dies).
error::Result<ParseEnvYmlResult> parse_conda_environment_yml_cmd(const ParseEnvYmlPayload& payload);

// Checks the manifest and the volume, writes the cleaned manifest and starts the import in the
// background; answers at once.
error::Result<executor::StartCliTaskResponse> import_conda_environment_cmd(const shell::AppHandle& app,
                                                                           const executor::TaskRegistry& registry,
                                                                           const ImportEnvPayload& payload);

// Each template command but the preview runs its whole operation in one database closure.

// The legacy template migration (its failure dropped), then the listing.
error::Result<ListCondaTemplatesResult> list_conda_templates_cmd(const shell::AppHandle& app, const db::DbState& db,
                                                                 const ListCondaTemplatesPayload& payload);

error::Result<CondaTemplateSummary> create_conda_template_cmd(const db::DbState& db,
                                                              const CreateCondaTemplatePayload& payload);

error::Result<CondaTemplateSummary> update_conda_template_cmd(const db::DbState& db,
                                                              const UpdateCondaTemplatePayload& payload);

// Answers true; a template that cannot be deleted is an error.
error::Result<bool> delete_conda_template_cmd(const db::DbState& db, const DeleteCondaTemplatePayload& payload);

// The file write and the reveal happen inside the database closure too.
error::Result<ExportCondaTemplateResult> export_conda_template_cmd(const db::DbState& db, const shell::Opener& opener,
                                                                   const ExportCondaTemplatePayload& payload);

// The preview on the worker pool ("模版解析任务异常终止: {}" when the job dies).
error::Result<ParseVqtResult> parse_conda_template_vqt_cmd(const ParseVqtPayload& payload);

error::Result<ImportVqtResult> import_conda_template_cmd(const db::DbState& db, const ImportVqtPayload& payload);

}  // namespace tessellar::conda
