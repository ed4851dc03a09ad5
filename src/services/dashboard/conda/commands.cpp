#include "services/dashboard/conda/commands.hpp"

#include <string>
#include <vector>

#include "db/conda/conda_scan_cache.hpp"
#include "executor/events.hpp"
#include "logs/logger.hpp"
#include "services/dashboard/conda/package_search.hpp"
#include "support/worker_pool.hpp"

namespace tessellar::conda {

error::Result<DiskScanResult> scan_disks_cmd(const db::DbState& state) {
  auto scanned = support::run_blocking_job("卷扫描任务异常终止", [] { return scan_disks(); });
  if (!scanned) return scanned;
  std::vector<std::string> present;
  present.reserve(scanned->disks.size());
  for (const auto& disk : scanned->disks) present.push_back(disk.name);
  const auto pruned =
      state.with_conn([&](db::Connection& conn) { return db::conda::prune_missing_volumes(conn, present); });
  if (!pruned) logs::warn("conda_scan_cache", "清理过期卷缓存失败: {}", error::display_text(pruned.error()));
  return scanned;
}

error::Result<SearchGeoPackagesResult> search_geo_packages_cmd(const SearchGeoPackagesPayload& payload) {
  return support::run_blocking_job(
      "包搜索任务异常终止", [&]() -> error::Result<SearchGeoPackagesResult> { return search_packages(payload); });
}

error::Result<executor::StartCliTaskResponse> create_conda_environment_cmd(const shell::AppHandle& app,
                                                                           const executor::TaskRegistry& registry,
                                                                           const CreateEnvPayload& payload) {
  return start_create_sandbox_environment(executor::app_event_emitter(app), payload, registry);
}

}  // namespace tessellar::conda
