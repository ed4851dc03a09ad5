#pragma once

// The bridge commands of conda discovery and of environment templates.

#include "db/db_state.hpp"
#include "error/app_error.hpp"
#include "services/dashboard/conda/conda_template.hpp"
#include "services/dashboard/conda/detect_hardware.hpp"
#include "services/dashboard/conda/export_conda_template.hpp"
#include "services/dashboard/conda/import_conda_template.hpp"
#include "shell/app_handle.hpp"

namespace tessellar::conda {

// The disk scan on the worker pool ("卷扫描任务异常终止: {}" when the job dies); after a
// successful scan the cache rows of volumes no longer present are pruned, and a pruning
// failure is only logged.
error::Result<DiskScanResult> scan_disks_cmd(const db::DbState& state);

// search_packages on the worker pool ("包搜索任务异常终止: {}" when the job dies).
error::Result<SearchGeoPackagesResult> search_geo_packages_cmd(const SearchGeoPackagesPayload& payload);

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
