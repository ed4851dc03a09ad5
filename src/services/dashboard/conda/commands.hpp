#pragma once

// The bridge commands of conda discovery.

#include "db/db_state.hpp"
#include "error/app_error.hpp"
#include "services/dashboard/conda/conda_template.hpp"
#include "services/dashboard/conda/detect_hardware.hpp"

namespace tessellar::conda {

// The disk scan on the worker pool ("卷扫描任务异常终止: {}" when the job dies); after a
// successful scan the cache rows of volumes no longer present are pruned, and a pruning
// failure is only logged.
error::Result<DiskScanResult> scan_disks_cmd(const db::DbState& state);

// search_packages on the worker pool ("包搜索任务异常终止: {}" when the job dies).
error::Result<SearchGeoPackagesResult> search_geo_packages_cmd(const SearchGeoPackagesPayload& payload);

}  // namespace tessellar::conda
