/*
 * Gathers environments, templates and task rows into one document, renders it and hands the text
 * to resolve_and_write_bundle. export_devices drives the run: collect_bundle_document calls the
 * two collectors, then the task rows are read, thinned to the limit and counted before rendering.
 * Trouble with a single entry becomes a warning or a log line and the run goes on, while a failed
 * template listing, task query, count check, rendering or write ends it. Because the file comes
 * last, such an earlier failure leaves the disk target untouched.
 */
#include "services/changing/export_devices.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "db/gee/gee_task.hpp"
#include "logs/logger.hpp"
#include "services/changing/bundle_file.hpp"
#include "services/changing/machine_id.hpp"
#include "services/dashboard/conda/discovery/detect_hardware.hpp"
#include "services/dashboard/conda/discovery/env_prefix_scan.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "services/dashboard/conda/manifests/export_env.hpp"
#include "services/dashboard/conda/templates/conda_template.hpp"
#include "services/dashboard/conda/templates/export_conda_template.hpp"
#include "support/json_record.hpp"
#include "support/parallel.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "toolchain/toolchain_paths.hpp"

TESSELLAR_JSON_RECORD(tessellar::changing::ExportDevicesPayload, field("outputPath", &R::output_path),
                      field("saveToDownloads", &R::save_to_downloads), field("language", &R::language));

TESSELLAR_JSON_RECORD(tessellar::changing::ExportDevicesResult, field("outputPath", &R::output_path),
                      field("suggestedFilename", &R::suggested_filename),
                      field("environmentCount", &R::environment_count), field("templateCount", &R::template_count),
                      field("geeTaskCount", &R::gee_task_count), field("warnings", &R::warnings));

namespace tessellar::changing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExportDevicesLog = "export_devices";
// Counted in characters of the identifier, not bytes; each becomes one ASCII character in the file
// name.
constexpr std::size_t kFileNameIdCharacters = 24;

// Keys are built from the canonical path so that two spellings of one folder collide in the sets
// that remove duplicates.
std::string folder_key(const fs::path& folder) { return support::path_text(support::canonical_or_same(folder)); }

// The data directory first, then each volume's product folder in disk order, each folder once.
std::vector<fs::path> environment_roots() {
  std::vector<fs::path> roots{toolchain::tessellar_data_dir()};
  std::set<std::string> keys{folder_key(roots.front())};
  auto disks = conda::scan_disks();
  // Without a disk list the data directory alone is still searched, so the export goes on with
  // fewer roots.
  if (!disks) return roots;
  for (const auto& disk : disks->disks) {
    auto folder = conda::resolve_volume_tessellar_dir_for_disk(disk);
    // The key is computed before the folder is moved from; a volume folder that is the data
    // directory itself is dropped here, since that key was entered first.
    if (folder && keys.insert(folder_key(*folder)).second) roots.push_back(std::move(*folder));
  }
  return roots;
}

// The folders below <root>/envs that hold a conda-meta folder, in path order.
std::vector<fs::path> listed_environments(const fs::path& root) {
  const auto envs = root / "envs";
  // A root without an envs folder is an ordinary case and gives no log line, unlike one that
  // exists but cannot be opened.
  if (!support::is_existing_directory(envs)) return {};
  std::error_code ec;
  fs::directory_iterator entries(envs, ec);
  if (ec) {
    logs::warn(kExportDevicesLog, "无法读取 {}: {}", support::path_text(envs), ec.message());
    return {};
  }
  std::vector<fs::path> found;
  // The error_code form of increment keeps a read error from throwing; it ends the walk, and the
  // folders found so far are kept.
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) break;
    const auto path = entries->path();
    if (support::is_existing_directory(path) && support::is_existing_directory(path / "conda-meta")) {
      found.push_back(path);
    }
  }
  // Directory iteration has no promised order. Sorting makes the result repeatable, and with it
  // which of two namesakes under one root is met first and kept.
  std::sort(found.begin(), found.end());
  return found;
}

// Every private environment once by canonical prefix, scanned, in the order found.
std::vector<conda::CondaEnvironmentInfo> private_environments() {
  std::vector<fs::path> prefixes;
  std::set<std::string> seen;
  for (const auto& root : environment_roots()) {
    for (const auto& listed : listed_environments(root)) {
      // Both the managed test and the duplicate test use the canonical prefix, so an environment
      // reached through two roots is scanned once.
      auto prefix = support::canonical_or_same(listed);
      if (!conda::is_managed_user_env_prefix(prefix)) continue;
      if (seen.insert(support::path_text(prefix)).second) prefixes.push_back(std::move(prefix));
    }
  }
  // Scan i belongs to prefix i; the log line below relies on that pairing. A failed scan is only
  // logged, so it does not show up among the bundle's warnings.
  auto scans = conda::scan_environment_prefixes(prefixes);
  std::vector<conda::CondaEnvironmentInfo> environments;
  for (std::size_t i = 0; i < scans.size(); ++i) {
    if (scans[i]) {
      environments.push_back(std::move(*scans[i]));
    } else {
      logs::warn(kExportDevicesLog, "扫描私有环境失败 {}: {}", support::path_text(prefixes[i]),
                 error::display_text(scans[i].error()));
    }
  }
  return environments;
}

// What one environment contributes, in the order met: a warning, or an export to run.
struct PendingExport {
  std::string name;
  // Points into the vector of scanned environments held by collect_environment_entries, which must
  // stay alive and unchanged until the exports are done.
  const conda::CondaEnvironmentInfo* scanned;
  // Empty until the export has run, then either its result or its error.
  std::optional<error::Result<conda::ExportEnvResult>> outcome;
};
using EnvironmentSlot = std::variant<std::string, PendingExport>;

VqnEnvironmentEntry environment_entry(conda::ExportEnvResult&& exported) {
  return {
      .env_name = std::move(exported.env_name),
      .yaml = std::move(exported.yaml),
      .source_platform = std::move(exported.source_platform),
      .package_count = exported.package_count,
      .channels = std::move(exported.channels),
      .requested_only = exported.requested_only,
  };
}

}  // namespace

// Works in three passes: fill the slots in the order met, run the pending exports in parallel,
// then sort the slots into entries and warnings. Skip warnings and export failures share the slot
// list, which is what keeps the warnings in order however the exports finish.
CollectedEntries<VqnEnvironmentEntry> collect_environment_entries(const shell::Opener& opener) {
  std::vector<EnvironmentSlot> slots;
  std::vector<PendingExport*> pending;
  std::set<std::string> names;
  const auto environments = private_environments();
  for (const auto& environment : environments) {
    std::string name(support::trim_unicode(environment.name));
    if (name.empty()) {
      slots.emplace_back(std::string("跳过无名私有环境"));
      continue;
    }
    // These are left out without a warning, and before the name is recorded.
    if (name == "base" || name == "tessellar" || environment.is_base) continue;
    // Recorded before the export: a later namesake is a duplicate even when this one fails.
    if (!names.insert(name).second) {
      slots.emplace_back(fmt::format("跳过重复环境名: {}", name));
      continue;
    }
    slots.emplace_back(PendingExport{.name = std::move(name), .scanned = &environment, .outcome = std::nullopt});
  }
  // Pointers are taken only once the slots are complete, because adding a slot may move the
  // earlier ones and leave the pointers dangling.
  for (auto& slot : slots) {
    if (auto* job = std::get_if<PendingExport>(&slot)) pending.push_back(job);
  }
  // The exports share nothing, so several run at once; their results keep the order met.
  support::parallel_for_each_index(pending.size(), [&](std::size_t index) {
    auto& job = *pending[index];
    // Each call writes only the outcome of its own job, so the outcomes need no lock. No output
    // path or Downloads copy is asked for; the manifest text is taken from the result.
    job.outcome = conda::export_scanned_environment({.env_name = job.name,
                                                     .python_path = job.scanned->python_path,
                                                     .output_path = std::nullopt,
                                                     .save_to_downloads = false},
                                                    *job.scanned, opener);
  });

  CollectedEntries<VqnEnvironmentEntry> collected;
  for (auto& slot : slots) {
    if (auto* warning = std::get_if<std::string>(&slot)) {
      collected.warnings.push_back(std::move(*warning));
      continue;
    }
    auto& job = std::get<PendingExport>(slot);
    // The parallel pass has covered every pending job, so the optional is filled here. The first
    // dereference opens the optional, the second one below the result inside it.
    if (*job.outcome) {
      collected.entries.push_back(environment_entry(std::move(**job.outcome)));
    } else {
      collected.warnings.push_back(
          fmt::format("导出环境 `{}` 失败: {}", job.name, error::display_text(job.outcome->error())));
    }
  }
  return collected;
}

// Runs the exports one after another on the caller's connection. Only the listing can end the
// collection; a template that fails to export costs a warning and the loop continues.
error::Result<CollectedEntries<VqnTemplateEntry>> collect_template_entries(db::Connection& conn,
                                                                           const std::optional<std::string>& language,
                                                                           const shell::Opener& opener) {
  auto listing = conda::list_conda_templates_from_db(conn, language);
  if (!listing) return error::fail(std::move(listing.error()));
  CollectedEntries<VqnTemplateEntry> collected;
  std::set<std::string> ids;
  for (const auto& summary : listing->templates) {
    // Templates that are not custom are passed over silently, which is why is_custom can be set to
    // true outright below.
    if (!summary.is_custom) continue;
    std::string id(support::trim_unicode(summary.id));
    if (id.empty()) {
      collected.warnings.emplace_back("跳过空模版 id");
      continue;
    }
    // The id is recorded before its export, so a repeat is reported as a duplicate even if the
    // first one then fails.
    if (!ids.insert(id).second) {
      collected.warnings.push_back(fmt::format("跳过重复模版 id: {}", id));
      continue;
    }
    auto exported = conda::export_conda_template(
        conn, {.template_id = id, .language = language, .output_path = std::nullopt, .save_to_downloads = false},
        opener);
    if (!exported) {
      collected.warnings.push_back(fmt::format("导出模版 `{}` 失败: {}", id, error::display_text(exported.error())));
      continue;
    }
    collected.entries.push_back({
        .template_id = std::move(exported->template_id),
        .template_name = std::move(exported->template_name),
        .content = std::move(exported->content),
        .package_count = exported->package_count,
        .python_version = std::move(exported->python_version),
        .is_custom = true,
    });
  }
  return collected;
}

// With 7 rows, 3 of them archived, and a limit of 5, the two earliest archived go and 5 remain.
// With only 1 archived, that one goes and 6 remain, still over the limit, which is left to the
// caller's count check.
std::optional<std::string> leave_out_oldest_archived(std::vector<db::gee::GeeTaskMigrationRow>& tasks,
                                                     std::size_t limit) {
  if (tasks.size() <= limit) return std::nullopt;
  std::vector<std::size_t> archived;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (tasks[i].archived_at_ms) archived.push_back(i);
  }
  // Positions are sorted instead of the rows, so the surviving rows keep their order. Rows
  // archived at the same moment go in row order, thanks to the stable sort.
  std::ranges::stable_sort(archived, {}, [&tasks](std::size_t i) { return *tasks[i].archived_at_ms; });
  // The subtraction cannot wrap, since the early return has already ruled out sizes up to the
  // limit.
  const std::size_t dropped = std::min(archived.size(), tasks.size() - limit);
  if (dropped == 0) return std::nullopt;
  std::vector<bool> left_out(tasks.size(), false);
  for (std::size_t k = 0; k < dropped; ++k) left_out[archived[k]] = true;
  std::size_t index = 0;
  // The mask is indexed by original position, so this depends on the predicate running once per
  // row from front to back. The counter is captured by reference, so copies of the lambda share
  // it.
  std::erase_if(tasks, [&](const db::gee::GeeTaskMigrationRow&) { return left_out[index++]; });
  return fmt::format("GEE 任务记录超过换机包上限 {} 条，已略去最早归档的 {} 条", limit, dropped);
}

// A missing and a blank identifier give the same short name. For " PC 01#é " and "1700000000" the
// trimmed identifier becomes "PC_01__", giving "tessellar-migrate-PC_01__-1700000000.vqn".
std::string migration_file_name(const std::optional<std::string>& machine_id, std::string_view seconds) {
  const std::string recorded = machine_id.value_or("");
  const auto id = support::trim_unicode(recorded);
  if (id.empty()) return fmt::format("tessellar-migrate-{}.vqn", seconds);
  std::string part;
  const auto characters = support::characters(id);
  for (std::size_t i = 0; i < std::min(characters.size(), kFileNameIdCharacters); ++i) {
    const char32_t c = characters[i].code_point;
    const bool kept = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'-';
    // The cast loses nothing, because a kept character is plain ASCII.
    part += kept ? static_cast<char>(c) : '_';
  }
  return fmt::format("tessellar-migrate-{}-{}.vqn", part, seconds);
}

// Only the template listing can fail here, and then the environments already collected are
// discarded. The task list is left empty for the caller to fill.
error::Result<CollectedBundle> collect_bundle_document(db::Connection& conn, std::string_view kind,
                                                       const std::optional<std::string>& machine_id,
                                                       const std::optional<std::string>& language,
                                                       const shell::Opener& opener) {
  auto environments = collect_environment_entries(opener);
  auto templates = collect_template_entries(conn, language, opener);
  if (!templates) return error::fail(std::move(templates.error()));
  CollectedBundle collected{
      .document =
          {
              .generated_by = std::string(kVqnGeneratedBy),
              .export_format = kVqnFormatVersion,
              .kind = std::string(kind),
              .exported_at = utc_now_secs_string(),
              .source_machine_id = machine_id,
              .environments = std::move(environments.entries),
              .templates = std::move(templates->entries),
              .gee_tasks = {},
          },
      .warnings = std::move(environments.warnings),
  };
  collected.warnings.insert(collected.warnings.end(), templates->warnings.begin(), templates->warnings.end());
  return collected;
}

error::Result<ExportDevicesResult> export_devices(db::Connection& conn, const ExportDevicesPayload& payload,
                                                  const shell::Opener& opener) {
  // Read once, so the document and the file name carry the same identifier.
  const auto machine_id = machine_identifier();
  auto collected = collect_bundle_document(conn, kDeviceMigrationKind, machine_id, payload.language, opener);
  if (!collected) return error::fail(std::move(collected.error()));
  auto& document = collected->document;
  auto tasks = db::gee::list_all_for_migration(conn);
  if (!tasks) return error::fail(std::move(tasks.error()));
  document.gee_tasks = std::move(*tasks);
  // Thinning has to come before the count check, which would otherwise judge rows that could still
  // be left out.
  if (auto warning = leave_out_oldest_archived(document.gee_tasks, kMaxBundleGeeTasks)) {
    collected->warnings.push_back(std::move(*warning));
  }
  if (auto counted = check_entry_counts(document, kMigrationBundleName); !counted) {
    return error::fail(std::move(counted.error()));
  }
  auto text = render_vqn_file(document);
  if (!text) return error::fail(std::move(text.error()));

  // The time is taken again here, so the name's seconds may be later than the document's
  // exported_at, which was set during collection.
  const auto file_name = migration_file_name(machine_id, utc_now_secs_string());
  auto path = resolve_and_write_bundle(*text,
                                       {.default_file_name = file_name,
                                        .output_path = payload.output_path,
                                        .save_to_downloads = payload.save_to_downloads.value_or(true),
                                        .extension = "vqn"},
                                       opener);
  if (!path) return error::fail(std::move(path.error()));

  // The counts are read after thinning and so match what was written. The suggested name is the
  // generated one even when an explicit output path sent the bundle elsewhere.
  ExportDevicesResult result{
      .output_path = std::move(*path),
      .suggested_filename = file_name,
      .environment_count = saturated_count(document.environments.size()),
      .template_count = saturated_count(document.templates.size()),
      .gee_task_count = saturated_count(document.gee_tasks.size()),
      .warnings = std::move(collected->warnings),
  };
  logs::info(kExportDevicesLog, "换机包已写入 path={} envs={} templates={} gee_tasks={} warnings={}",
             result.output_path, result.environment_count, result.template_count, result.gee_task_count,
             result.warnings.size());
  return result;
}

}  // namespace tessellar::changing
