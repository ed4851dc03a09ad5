/*
 * Carries out the dashboard's conda requests and decides where each one runs. Scans, parsing and
 * environment changes go through run_blocking_job, template storage works inside with_conn on the
 * caller's database state, and long operations are handed to start functions together with an
 * event emitter and the task registry. Full scans answer without waiting for their cache write,
 * which is queued on one serial lane; loading or revalidating the cache first waits for that lane,
 * so it sees earlier scans. Activation and deactivation change the environment first and the saved
 * default environment afterwards.
 */
#include "services/dashboard/conda/commands.hpp"

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "db/conda/conda_scan_cache.hpp"
#include "executor/events.hpp"
#include "logs/logger.hpp"
#include "services/dashboard/conda/search/package_search.hpp"
#include "services/dashboard/conda/templates/legacy_template_migration.hpp"
#include "shell/app_handle.hpp"
#include "support/expected.hpp"
#include "support/serial_lane.hpp"
#include "support/text.hpp"
#include "support/worker_pool.hpp"

namespace tessellar::conda {

error::Result<DiskScanResult> scan_disks_cmd(const db::DbState& state) {
  auto scanned = support::run_blocking_job("卷扫描任务异常终止", [] { return scan_disks(); });
  // Returning before the clean-up matters: without a finished scan there is no list of present
  // volumes, and pruning against an empty one could discard caches of volumes that are still
  // attached.
  if (!scanned) return scanned;
  std::vector<std::string> present;
  present.reserve(scanned->disks.size());
  for (const auto& disk : scanned->disks) present.push_back(disk.name);
  // Cached scans of volumes that are no longer listed are dropped here. A failure is only logged,
  // because the disk list is complete without this step.
  const auto pruned =
      state.with_conn([&](db::Connection& conn) { return db::conda::prune_missing_volumes(conn, present); });
  if (!pruned) logs::warn("conda_scan_cache", "清理过期卷缓存失败: {}", error::display_text(pruned.error()));
  return scanned;
}

namespace {

// Finished scans are written to the cache here, one after another: the cache serves the next
// start and the next revalidation, not the answer.
support::SerialLane& scan_cache_writes() {
  // The lane is created on first use and deliberately never destroyed, so writes still queued
  // while the program shuts down do not meet a destroyed static object.
  static const auto& lane =
      *new std::shared_ptr<support::SerialLane>(support::SerialLane::on(support::WorkerPool::shared()));
  return *lane;
}

// Runs on the write lane after the scan has been answered, so there is no caller left to receive
// an error and each outcome other than success goes to the log. The database is reopened from its
// path for this one write.
void write_scan_to_cache(const std::filesystem::path& database, const CondaScanResult& result, std::uint64_t epoch) {
  auto cache = db::DbState::open_another(database);
  if (!cache) {
    logs::warn("conda_scan_cache", "全量扫描缓存写入失败: {}", error::display_text(cache.error()));
    return;
  }
  const auto written =
      cache->with_conn([&](db::Connection& conn) { return persist_full_scan_conn(conn, result, epoch); });
  if (!written) {
    // Three outcomes are told apart: an error is a warning, false means the scan's epoch was
    // outdated and nothing was written, which is normal and logged as information, and true needs
    // no message.
    logs::warn("conda_scan_cache", "全量扫描缓存写入失败: {}", error::display_text(written.error()));
  } else if (!*written) {
    logs::info("conda_scan_cache", "全量扫描结果因代次过期未写入缓存");
  }
}

}  // namespace

// Queues a marker behind the writes already submitted and waits until it runs. As the lane runs
// its jobs one after another, those writes have finished by then, whether they succeeded or not;
// writes submitted later are not waited for. It must not be called from a job on the lane itself,
// since the marker could not run until that job ended.
void await_scan_cache_writes() {
  std::promise<void> reached;
  scan_cache_writes().submit([&reached] { reached.set_value(); });
  reached.get_future().wait();
}

error::Result<std::shared_ptr<const CondaScanResult>> scan_conda_environments_cmd(const db::DbState& state,
                                                                                  const ScanCondaArgs& args) {
  const auto name = support::trim_unicode(args.volume_name);
  // A name made up only of whitespace is refused here, before an epoch is taken or a job started.
  if (name.empty()) return error::fail(error::AppError::conda("卷名称不能为空"));
  // The epoch is taken before the scan and travels with the result to the cache write, which uses
  // it to recognise an outdated scan. Taken afterwards, it could make a scan look current although
  // something newer had begun while it ran.
  const std::uint64_t epoch = begin_volume_scan(name);
  auto scanned = support::run_blocking_job("Conda 扫描任务异常终止", [&] { return scan_conda_on_volume(name); });
  if (!scanned) return error::fail(std::move(scanned.error()));
  // The answer and the queued write share this one object, so a large result is not copied. It is
  // const because the caller may be reading it on one thread while the lane writes it out on
  // another.
  auto result = std::make_shared<const CondaScanResult>(std::move(*scanned));
  // The write outlives this call, so it opens the database itself rather than hold the caller's.
  scan_cache_writes().submit([path = state.path(), result, epoch] { write_scan_to_cache(path, *result, epoch); });
  return result;
}

error::Result<CondaCacheLoad> load_conda_env_cache_cmd(const db::DbState& state, const ScanCondaArgs& args) {
  return support::run_blocking_job("Conda 缓存读取异常终止", [&]() -> error::Result<CondaCacheLoad> {
    // Waiting comes before opening and reading, so a load that follows a scan finds what that scan
    // stored. It happens inside the job, which spends the job's time on it.
    await_scan_cache_writes();
    auto cache = db::DbState::open_another(state.path());
    if (!cache) return error::fail(cache.error());
    return load_conda_scan_cache(*cache, args.volume_name);
  });
}

error::Result<CondaCacheRefresh> revalidate_conda_env_cache_cmd(const db::DbState& state, const ScanCondaArgs& args) {
  return support::run_blocking_job("Conda 缓存核对异常终止", [&]() -> error::Result<CondaCacheRefresh> {
    // The same order as in load_conda_env_cache_cmd, for a further reason: revalidating while a
    // write was still queued would compare the disk with entries about to be replaced.
    await_scan_cache_writes();
    auto cache = db::DbState::open_another(state.path());
    if (!cache) return error::fail(cache.error());
    return revalidate_conda_cache(*cache, args.volume_name);
  });
}

error::Result<ActivatedCondaResult> detect_activated_conda_cmd(const config::GlobalConfigState& config,
                                                               const DetectActivatedCondaArgs& args) {
  // The default is copied out of a snapshot before the job starts, so the detection works with one
  // fixed value even if the settings change meanwhile.
  const std::string default_environment = config.snapshot().conda.default_environment;
  return support::run_blocking_job("激活环境探测任务异常终止", [&] {
    return detect_activated_conda_on_volume(args.volume_name, default_environment);
  });
}

// search_packages reports its own failures inside the result, so an error returned from here stems
// from the job. The lambda names its return type because it would otherwise yield a plain result
// instead of the Result that is expected.
error::Result<SearchGeoPackagesResult> search_geo_packages_cmd(const SearchGeoPackagesPayload& payload) {
  return support::run_blocking_job(
      "包搜索任务异常终止", [&]() -> error::Result<SearchGeoPackagesResult> { return search_packages(payload); });
}

error::Result<ActivateEnvResult> activate_conda_environment_cmd(config::GlobalConfigState& config,
                                                                const ActivateEnvPayload& payload) {
  // The environment is activated first, and the setting is changed only if that succeeds, so a
  // failed activation leaves the old default in place. The saved name comes from the activation's
  // answer, not from the request. When saving fails, the caller gets that error although the
  // activation has already happened.
  auto activated =
      support::run_blocking_job("激活环境任务异常终止", [&] { return activate_private_environment(payload); });
  if (!activated) return activated;
  auto saved = config.mutate_and_persist(
      [&](config::AppSettings& settings) { settings.conda.default_environment = activated->env_name; });
  if (!saved) return error::fail(std::move(saved.error()));
  return activated;
}

error::Result<DeactivateEnvResult> deactivate_conda_environment_cmd(config::GlobalConfigState& config,
                                                                    const DeactivateEnvPayload& payload) {
  auto deactivated =
      support::run_blocking_job("取消激活任务异常终止", [&] { return deactivate_private_environment(payload); });
  if (!deactivated) return deactivated;
  // Deactivating an environment that is not the default needs no settings write: with "geo" as
  // default, deactivating "ml" returns here and "geo" stays.
  if (config.snapshot().conda.default_environment != deactivated->env_name) return deactivated;
  auto saved = config.mutate_and_persist([&](config::AppSettings& settings) {
    // The name is compared again inside the change because another request may have chosen a new
    // default since the snapshot; without this test that choice would be erased.
    if (settings.conda.default_environment == deactivated->env_name) settings.conda.default_environment.clear();
  });
  if (!saved) return error::fail(std::move(saved.error()));
  return deactivated;
}

error::Result<executor::StartCliTaskResponse> create_conda_environment_cmd(const shell::AppHandle& app,
                                                                           const executor::TaskRegistry& registry,
                                                                           const CreateEnvPayload& payload) {
  // No run_blocking_job here: what the starter does before it returns runs on the calling thread.
  // The emitter is built from the application handle, so the task itself needs no access to the
  // handle.
  return start_create_sandbox_environment(executor::app_event_emitter(app), payload, registry);
}

error::Result<executor::StartCliTaskResponse> create_conda_and_env_cmd(const shell::AppHandle& app,
                                                                       const executor::TaskRegistry& registry,
                                                                       const CreateCondaAndEnvPayload& payload) {
  return start_create_conda_and_env(executor::app_event_emitter(app), payload, registry);
}

error::Result<executor::StartCliTaskResponse> add_conda_packages_cmd(const shell::AppHandle& app,
                                                                     const executor::TaskRegistry& registry,
                                                                     const AddPackagesPayload& payload) {
  // The response type is the same as for creating an environment, so a caller can treat both as
  // started tasks.
  return start_add_packages_to_environment(executor::app_event_emitter(app), registry, payload);
}

error::Result<executor::StartCliTaskResponse> delete_conda_environment_cmd(const shell::AppHandle& app,
                                                                           const executor::TaskRegistry& registry,
                                                                           const DeleteEnvPayload& payload) {
  return start_delete_private_environment(executor::app_event_emitter(app), registry, payload);
}

error::Result<ExportEnvResult> export_conda_environment_cmd(const shell::Opener& opener,
                                                            const ExportEnvPayload& payload) {
  // The job borrows the payload and the opener by reference, which works because this call returns
  // only once the job has delivered its result.
  return support::run_blocking_job("环境导出任务异常终止",
                                   [&] { return export_portable_environment(payload, opener); });
}

error::Result<ParseEnvYmlResult> parse_conda_environment_yml_cmd(const ParseEnvYmlPayload& payload) {
  // Needs only the payload; neither the database nor the task registry is passed in, so parsing a
  // manifest starts no import task. That is left to import_conda_environment_cmd.
  return support::run_blocking_job("环境清单解析任务异常终止", [&] { return parse_environment_yml(payload); });
}

error::Result<executor::StartCliTaskResponse> import_conda_environment_cmd(const shell::AppHandle& app,
                                                                           const executor::TaskRegistry& registry,
                                                                           const ImportEnvPayload& payload) {
  return start_import_sandbox_environment(executor::app_event_emitter(app), registry, payload);
}

error::Result<ListCondaTemplatesResult> list_conda_templates_cmd(const shell::AppHandle& app, const db::DbState& db,
                                                                 const ListCondaTemplatesPayload& payload) {
  return db.with_conn([&](db::Connection& conn) {
    // The migration runs before the listing and on the same connection, so templates brought over
    // from the old JSON storage appear in this very answer. Its failure is dropped, which keeps
    // the templates already in the database visible.
    support::drop_result(migrate_legacy_json_if_needed(app, conn), "the listing reads what the database holds");
    return list_conda_templates_from_db(conn, payload.language);
  });
}

error::Result<CondaTemplateSummary> create_conda_template_cmd(const db::DbState& db,
                                                              const CreateCondaTemplatePayload& payload) {
  return db.with_conn([&](db::Connection& conn) { return create_conda_template(conn, payload); });
}

error::Result<CondaTemplateSummary> update_conda_template_cmd(const db::DbState& db,
                                                              const UpdateCondaTemplatePayload& payload) {
  return db.with_conn([&](db::Connection& conn) { return update_conda_template(conn, payload); });
}

error::Result<bool> delete_conda_template_cmd(const db::DbState& db, const DeleteCondaTemplatePayload& payload) {
  return db.with_conn([&](db::Connection& conn) { return delete_conda_template(conn, payload); });
}

error::Result<ExportCondaTemplateResult> export_conda_template_cmd(const db::DbState& db, const shell::Opener& opener,
                                                                   const ExportCondaTemplatePayload& payload) {
  // The whole export, including its use of the opener, runs within with_conn, unlike the
  // environment export, which takes no database and runs as a blocking job.
  return db.with_conn([&](db::Connection& conn) { return export_conda_template(conn, payload, opener); });
}

error::Result<ParseVqtResult> parse_conda_template_vqt_cmd(const ParseVqtPayload& payload) {
  // Parsing gets no database connection and leaves the stored templates alone; storing is the task
  // of import_conda_template_cmd, which takes its own payload, and nothing is remembered here
  // between the two.
  return support::run_blocking_job("模版解析任务异常终止", [&] { return parse_conda_template_vqt(payload); });
}

error::Result<ImportVqtResult> import_conda_template_cmd(const db::DbState& db, const ImportVqtPayload& payload) {
  return db.with_conn([&](db::Connection& conn) { return import_conda_template(conn, payload); });
}

}  // namespace tessellar::conda
