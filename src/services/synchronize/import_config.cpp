/*
 * Applies a lab's bundle in stages: fetch, store the templates, choose a volume, start the
 * environment imports. sync_lab_config runs them in that order, because the template stage also
 * parses the bundle and hands its environment entries on to the last stage. A failed fetch, parse,
 * template listing or volume choice ends the sync with an error, while a single entry that cannot
 * be imported becomes a skip and a warning. Nothing is rolled back here, so templates stored
 * before a later error stay.
 */
#include "services/synchronize/import_config.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "db/db_state.hpp"
#include "logs/logger.hpp"
#include "services/dashboard/conda/discovery/detect_hardware.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "services/dashboard/conda/manifests/import_env.hpp"
#include "services/dashboard/conda/templates/conda_template.hpp"
#include "services/dashboard/conda/templates/import_conda_template.hpp"
#include "services/synchronize/fetch_config.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/url.hpp"
#include "support/worker_pool.hpp"

namespace tessellar::synchronize {
namespace {

using error::AppError;

constexpr std::string_view kImportConfigLog = "import_config";

// Saturates: a counter at 4294967295 stays there instead of wrapping to 0.
void count(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

// Both sides of a name comparison must pass through this key: " RNA-Seq " and "rna-seq" both
// become "rna-seq". Letters outside ASCII keep their case, so names that differ only there count
// as different.
std::string name_key(std::string_view name) { return support::to_ascii_lower(support::trim_unicode(name)); }

// What the template stage hands back to the command body.
struct TemplateStage {
  LabTemplateOutcome templates;
  std::vector<changing::VqnEnvironmentEntry> environments;
};

// Runs inside a blocking job. The database is looked up before the text is parsed, so without one
// the stage fails at once and nothing is stored.
error::Result<TemplateStage> run_template_stage(const shell::AppHandle& app, const std::string& text,
                                                const std::optional<std::string>& language) {
  const auto* database = app.try_state<db::DbState>();
  if (database == nullptr) return error::fail(AppError::database("数据库未就绪"));
  auto document = changing::parse_vqn_file(text);
  if (!document) return error::fail(std::move(document.error()));
  TemplateStage stage;
  // Copied out because the document ends with this function, while the environments are started
  // only after the job has returned.
  stage.environments = document->environments;
  // Every template of one sync is stored under one lock.
  auto templates =
      database->with_conn([&](db::Connection& conn) { return import_lab_templates(conn, *document, language); });
  if (!templates) return error::fail(std::move(templates.error()));
  stage.templates = std::move(*templates);
  return stage;
}

// The counts stay 0 and the hash stays empty, since no text was received; the two validators are
// passed on for the caller's next conditional request.
SyncLabConfigResult not_modified_result(FetchLabConfigResult fetched) {
  SyncLabConfigResult result;
  result.source_url = std::move(fetched.source_url);
  result.not_modified = true;
  result.etag = std::move(fetched.etag);
  result.last_modified = std::move(fetched.last_modified);
  result.warnings.emplace_back("远程同步包未变更（304）");
  return result;
}

}  // namespace

error::Result<LabTemplateOutcome> import_lab_templates(db::Connection& conn, const changing::VqnDocument& document,
                                                       const std::optional<std::string>& language) {
  auto listed = conda::list_conda_templates_from_db(conn, language);
  if (!listed) return error::fail(std::move(listed.error()));
  std::set<std::string> known;
  for (const auto& summary : listed->templates) {
    // A summary without a name is left out as well, so it can block no entry.
    if (summary.is_custom && summary.name) known.insert(name_key(*summary.name));
  }

  LabTemplateOutcome outcome;
  for (const auto& entry : document.templates) {
    // The trimmed name serves the lookup and the warnings only; the import itself is given the
    // entry's content.
    const std::string name(support::trim_unicode(entry.template_name));
    if (known.contains(name_key(name))) {
      count(outcome.skipped);
      outcome.warnings.push_back(fmt::format("跳过已存在模版: {}", name));
      continue;
    }
    conda::ImportVqtPayload payload;
    payload.vqt_text = entry.content;
    payload.language = language;
    // A refused template does not end the loop: it is counted as skipped, its reason becomes a
    // warning and the next entry is tried.
    if (auto imported = conda::import_conda_template(conn, payload); imported) {
      count(outcome.imported);
    } else {
      count(outcome.skipped);
      outcome.warnings.push_back(fmt::format("导入模版 `{}` 失败: {}", name, error::display_text(imported.error())));
    }
  }
  return outcome;
}

LabEnvironmentOutcome import_lab_environments(const executor::EventEmitter& emit,
                                              const executor::TaskRegistry& registry, const std::string& volume_name,
                                              const std::vector<changing::VqnEnvironmentEntry>& entries) {
  LabEnvironmentOutcome outcome;
  for (const auto& entry : entries) {
    // Parsed first to learn the name the environment would get. The entry's own env_name is used
    // only in the warning for a manifest that does not parse, when no better name is known.
    auto preview = conda::parse_environment_yml({std::nullopt, entry.yaml, std::nullopt});
    if (!preview) {
      count(outcome.skipped);
      outcome.warnings.push_back(
          fmt::format("跳过环境 `{}`（清单无效）: {}", entry.env_name, error::display_text(preview.error())));
      continue;
    }
    const std::string& name = preview->env_name;
    if (private_env_exists(volume_name, name)) {
      count(outcome.skipped);
      outcome.warnings.push_back(fmt::format("跳过已存在环境: {}", name));
      continue;
    }
    conda::ImportEnvPayload payload;
    payload.volume_name = volume_name;
    payload.yaml_text = entry.yaml;
    // For a name the sandbox would not accept, the name just checked on disk is passed explicitly,
    // so that the existence check and the import mean the same environment.
    if (!preview->name_valid_for_sandbox) payload.env_name_override = name;
    // Answers with a task id once the import is under way; only a refused start is seen here, not
    // a failure later in the task.
    auto started = conda::start_import_sandbox_environment(emit, registry, payload);
    if (!started) {
      count(outcome.skipped);
      outcome.warnings.push_back(fmt::format("启动环境 `{}` 导入失败: {}", name, error::display_text(started.error())));
      continue;
    }
    count(outcome.started);
    outcome.task_ids.push_back(std::move(started->task_id));
  }
  return outcome;
}

bool private_env_exists(std::string_view volume_name, std::string_view env_name) {
  const auto root = conda::resolve_volume_tessellar_dir(volume_name);
  if (!root) return false;
  std::error_code error;
  // A folder without conda-meta does not count as an environment, so its import is still started.
  // The error_code overload makes a missing or unreadable path answer false instead of throwing.
  return std::filesystem::is_directory(*root / "envs" / std::string(support::trim_unicode(env_name)) / "conda-meta",
                                       error);
}

error::Result<std::string> resolve_sync_volume_name(const std::optional<std::string>& requested) {
  if (requested) {
    // A name that is given is returned without being compared with the disks; a blank one such as
    // "  " falls through to the scan.
    if (auto trimmed = support::non_blank_trimmed(*requested)) return std::move(*trimmed);
  }
  auto scanned = conda::scan_disks();
  if (!scanned) return error::fail(std::move(scanned.error()));
  const auto& disks = scanned->disks;
  if (disks.empty()) return error::fail(AppError::other("未检测到可用磁盘，无法确定环境导入卷"));
  const auto internal = std::find_if(
      disks.begin(), disks.end(), [](const conda::DiskInfo& disk) { return disk.kind == conda::DiskKind::Internal; });
  // Scan order decides: external A, internal B, internal C gives B, and external A, external D
  // gives A. The empty check above is what makes front() valid.
  return internal != disks.end() ? internal->name : disks.front().name;
}

error::Result<SyncLabConfigResult> sync_lab_config(const shell::AppHandle& app, const executor::TaskRegistry& registry,
                                                   SyncLabConfigPayload payload) {
  // Copied rather than moved out of the payload, whose language and volume name are still needed
  // by the later stages.
  FetchLabConfigPayload request{payload.url, payload.if_none_match, payload.if_modified_since};
  auto fetched = support::run_blocking_job("实验室同步拉取任务异常终止", [request = std::move(request)]() mutable {
    return fetch_lab_config(std::move(request));
  });
  if (!fetched) return error::fail(std::move(fetched.error()));
  // Must come before the template stage: after a 304 there is no vqs_text, and the dereference
  // below relies on its being set.
  if (fetched->not_modified) return not_modified_result(std::move(*fetched));

  // The captures refer to locals of this call, which holds because the job's result is awaited
  // before the call goes on.
  auto stage = support::run_blocking_job("实验室同步模版导入任务异常终止",
                                         [&app, &text = *fetched->vqs_text, &language = payload.language] {
                                           return run_template_stage(app, text, language);
                                         });
  if (!stage) return error::fail(std::move(stage.error()));

  SyncLabConfigResult result;
  // Warnings are gathered in stage order: fetch, templates, environments.
  result.warnings = std::move(fetched->warnings);
  auto& templates = stage->templates;
  result.warnings.insert(result.warnings.end(), templates.warnings.begin(), templates.warnings.end());

  // Resolved only now, so a machine without a usable disk still gets the templates, though the
  // sync then answers with an error.
  auto volume = resolve_sync_volume_name(payload.volume_name);
  if (!volume) return error::fail(std::move(volume.error()));
  auto environments = import_lab_environments(executor::app_event_emitter(app), registry, *volume, stage->environments);
  result.warnings.insert(result.warnings.end(), environments.warnings.begin(), environments.warnings.end());

  result.source_url = std::move(fetched->source_url);
  // Logged from result because the URL has just been moved there, and before the task ids are
  // moved out below, while their size can still be read. The URL goes through url_for_display
  // instead of being written raw.
  logs::info(kImportConfigLog, "实验室同步完成 url={} templates=+{}/skip={} envs=+{}/skip={} tasks={}",
             support::url_for_display(result.source_url), templates.imported, templates.skipped, environments.started,
             environments.skipped, environments.task_ids.size());
  result.etag = std::move(fetched->etag);
  result.last_modified = std::move(fetched->last_modified);
  result.content_sha256 = std::move(fetched->content_sha256);
  result.templates_imported = templates.imported;
  result.templates_skipped = templates.skipped;
  result.environments_started = environments.started;
  result.environments_skipped = environments.skipped;
  result.environment_task_ids = std::move(environments.task_ids);
  return result;
}

}  // namespace tessellar::synchronize

// The quoted keys are what the caller sends; they must stay as they are even if a member is
// renamed.
TESSELLAR_JSON_ARRAY_RECORD(tessellar::synchronize::SyncLabConfigPayload, field("url", &R::url),
                            field("volumeName", &R::volume_name), field("ifNoneMatch", &R::if_none_match),
                            field("ifModifiedSince", &R::if_modified_since), field("language", &R::language));

TESSELLAR_JSON_RECORD(tessellar::synchronize::SyncLabConfigResult, field("sourceUrl", &R::source_url),
                      field("notModified", &R::not_modified), field("etag", &R::etag),
                      field("lastModified", &R::last_modified), field("contentSha256", &R::content_sha256),
                      field("templatesImported", &R::templates_imported),
                      field("templatesSkipped", &R::templates_skipped),
                      field("environmentsStarted", &R::environments_started),
                      field("environmentsSkipped", &R::environments_skipped),
                      field("environmentTaskIds", &R::environment_task_ids), field("warnings", &R::warnings));

namespace tessellar::support {}  // namespace tessellar::support
