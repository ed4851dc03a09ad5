/*
 * Checks the environment, template and Earth Engine task entries of a bundle and turns each list
 * into previews. The three public functions differ only in the validator they give to
 * validate_each, which walks a list in order and carries a set that catches duplicates. A broken
 * rule refuses the whole list at once, while a mere mismatch adds a line to the caller's warnings
 * and lets the entry through. Names and ids are trimmed before they are compared, so outer blanks
 * cannot hide a duplicate.
 */
#include "services/changing/bundle_entries.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "db/gee/gee_task_records.hpp"
#include "services/dashboard/conda/catalogue/geo_catalog.hpp"
#include "services/dashboard/conda/manifests/import_env.hpp"
#include "services/dashboard/conda/templates/vqt_file.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"

// The quoted keys are the JSON names and are independent of the members, so a member can be
// renamed without changing the JSON.
TESSELLAR_JSON_RECORD(tessellar::changing::ParsedEnvironmentPreview, field("envName", &R::env_name),
                      field("pythonVersion", &R::python_version), field("packageCount", &R::package_count),
                      field("channels", &R::channels), field("sourcePlatform", &R::source_platform),
                      field("requestedOnly", &R::requested_only),
                      field("nameValidForSandbox", &R::name_valid_for_sandbox));

TESSELLAR_JSON_RECORD(tessellar::changing::ParsedTemplatePreview, field("templateId", &R::template_id),
                      field("templateName", &R::template_name), field("pythonVersion", &R::python_version),
                      field("packageCount", &R::package_count), field("isCustom", &R::is_custom));

TESSELLAR_JSON_RECORD(tessellar::changing::ParsedGeeTaskPreview, field("projectId", &R::project_id),
                      field("operationId", &R::operation_id), field("state", &R::state), field("done", &R::done),
                      field("progress", &R::progress), field("archived", &R::archived));

namespace tessellar::changing {
namespace {

using error::AppError;

using error::refuse;

std::string trimmed(std::string_view text) { return std::string(support::trim_unicode(text)); }

bool is_blank(std::string_view text) { return support::trim_unicode(text).empty(); }

// The comparison is exact, so callers pass the id already trimmed.
bool is_preset_id(std::string_view id) {
  const auto& presets = conda::catalog::CATALOG().presets;
  return std::any_of(presets.begin(), presets.end(), [&](const auto& preset) { return preset.id == id; });
}

// One of the seven state names exactly as the task table writes them.
bool is_state_name(std::string_view state) {
  // Parses the text and writes the result back: only a text that survives the round trip unchanged
  // is accepted, whatever the parser makes of other spellings.
  return gee::gee_task_state_text(gee::parse_gee_task_state(state)) == state;
}

// The states that contradict a task marked as done; used for a warning only.
bool is_active_state_name(std::string_view state) {
  return state == "PENDING" || state == "RUNNING" || state == "CANCELLING";
}

error::Result<ParsedEnvironmentPreview> validate_environment(std::size_t index, const VqnEnvironmentEntry& entry,
                                                             std::set<std::string>& names,
                                                             std::vector<std::string>& warnings) {
  const auto name = trimmed(entry.env_name);
  // Tested on the trimmed name, so " base " is refused just as "base" is.
  if (name == "base" || name == "tessellar") {
    return refuse(fmt::format("environments[{}] 拒绝导入内置/base 环境名 `{}`", index, name));
  }
  if (name.empty()) return refuse(fmt::format("environments[{}].envName 为空", index));
  if (is_blank(entry.yaml)) return refuse(fmt::format("environments[{}] (`{}`) yaml 为空", index, name));
  // The set holds trimmed names, so "gis" and " gis " in one list count as duplicates. The insert
  // both tests and records the name.
  if (!names.insert(name).second) return refuse(fmt::format("environments 含有重复环境名 `{}`", name));
  // The entry's name as the override: a name outside the sandbox rule fails here.
  auto parsed =
      conda::parse_environment_yml({.file_path = std::nullopt, .yaml_text = entry.yaml, .env_name_override = name});
  if (!parsed) {
    return refuse(
        fmt::format("environments[{}] (`{}`) 内嵌 yml 校验失败: {}", index, name, error::display_text(parsed.error())));
  }
  // The preview carries the parser's name, while messages keep using the entry's name so that the
  // user can find the entry.
  if (parsed->env_name != name) warnings.push_back(fmt::format("环境 `{}` 清洗后名称为 `{}`", name, parsed->env_name));
  // The declared count is only compared. An entry that declares 12 packages but parses to 10 gets
  // a warning, and its preview says 10.
  if (entry.package_count != parsed->package_count) {
    warnings.push_back(fmt::format("环境 `{}` 声明 packageCount={} 与清洗结果 {} 不一致", name, entry.package_count,
                                   parsed->package_count));
  }
  for (const auto& warning : parsed->warnings) warnings.push_back(fmt::format("环境 `{}`: {}", name, warning));
  // The parsed strings are moved out here, so anything that still reads them, such as the warnings
  // above, must come before this point.
  return ParsedEnvironmentPreview{
      .env_name = std::move(parsed->env_name),
      .python_version = std::move(parsed->python_version),
      .package_count = parsed->package_count,
      .channels = std::move(parsed->channels),
      .source_platform = entry.source_platform,
      .requested_only = entry.requested_only,
      .name_valid_for_sandbox = parsed->name_valid_for_sandbox,
  };
}

error::Result<ParsedTemplatePreview> validate_template(std::size_t index, const VqnTemplateEntry& entry,
                                                       std::set<std::string>& ids, std::vector<std::string>& warnings) {
  const auto id = trimmed(entry.template_id);
  if (id.empty()) return refuse(fmt::format("templates[{}].templateId 为空", index));
  // Tested before isCustom, so a preset's id is refused even when the entry claims to be custom.
  if (is_preset_id(id))
    return refuse(fmt::format("templates[{}] 拒绝软件预设模版 id `{}`（换机仅接受用户自建）", index, id));
  if (!entry.is_custom) return refuse(fmt::format("templates[{}] (`{}`) isCustom 必须为 true", index, id));
  if (is_blank(entry.content)) return refuse(fmt::format("templates[{}] (`{}`) content 为空", index, id));
  if (!ids.insert(id).second) return refuse(fmt::format("templates 含有重复 templateId `{}`", id));
  auto embedded = conda::parse_vqt_file(entry.content);
  if (!embedded) {
    return refuse(
        fmt::format("templates[{}] (`{}`) 内嵌 .vqt 校验失败: {}", index, id, error::display_text(embedded.error())));
  }
  const auto& body = embedded->template_body;
  // The embedded id may match the trimmed or the raw form. For an entry id " t1 ", both "t1" and "
  // t1 " pass without a warning; any other id warns, and the preview keeps the entry's trimmed id.
  if (body.id != id && body.id != entry.template_id) {
    warnings.push_back(fmt::format("模版 `{}` 内嵌 id 为 `{}`，与条目不一致", id, body.id));
  }
  // Counted from the embedded template, so the preview shows what the content holds even where the
  // entry declares another number.
  const auto package_count = saturated_count(body.package_names.size());
  if (entry.package_count != package_count) {
    warnings.push_back(
        fmt::format("模版 `{}` 声明 packageCount={} 与内嵌包数 {} 不一致", id, entry.package_count, package_count));
  }
  // The reader has already accepted the version, so it normalises.
  auto python_version = conda::normalize_python_version(body.python_version);
  // Should normalising fail after all, the version is shown as the template wrote it.
  return ParsedTemplatePreview{
      .template_id = id,
      .template_name = trimmed(entry.template_name),
      .python_version = python_version ? std::move(*python_version) : body.python_version,
      .package_count = package_count,
      .is_custom = true,
  };
}

// Checks the syntax and the type of the outermost value only; what the array or object contains is
// not examined. The key serves just to name the field in the message.
error::Result<void> check_json_text(std::size_t index, std::string_view key, std::string_view text, bool want_array) {
  const auto parsed = support::parse_json(text);
  if (!parsed) return refuse(fmt::format("geeTasks[{}].{} 不是合法 JSON: {}", index, key, parsed.error()));
  if (want_array && !parsed->is_array()) return refuse(fmt::format("geeTasks[{}].{} 必须是 JSON 数组", index, key));
  if (!want_array && !parsed->is_object()) return refuse(fmt::format("geeTasks[{}].{} 必须是 JSON 对象", index, key));
  return {};
}

error::Result<ParsedGeeTaskPreview> validate_gee_task(std::size_t index, const db::gee::GeeTaskMigrationRow& row,
                                                      std::set<std::pair<std::string, std::string>>& keys,
                                                      std::vector<std::string>& warnings) {
  // Trimmed copies serve the checks, the messages and the preview; the row itself is left
  // unchanged.
  auto project_id = trimmed(row.project_id);
  auto operation_id = trimmed(row.operation_id);
  auto state = trimmed(row.state);
  if (project_id.empty()) return refuse(fmt::format("geeTasks[{}].projectId 为空", index));
  if (operation_id.empty()) return refuse(fmt::format("geeTasks[{}].operationId 为空", index));
  if (is_blank(row.name)) return refuse(fmt::format("geeTasks[{}].name 为空", index));
  // A task is identified by the pair, so one operation id may appear under two projects. The set
  // receives copies, which leaves both strings usable for the messages and the preview below.
  if (!keys.emplace(project_id, operation_id).second) {
    return refuse(fmt::format("geeTasks 含有重复键 ({}, {})", project_id, operation_id));
  }
  if (!is_state_name(state)) return refuse(fmt::format("geeTasks[{}] 非法 state `{}`", index, state));
  if (is_blank(row.state_raw)) return refuse(fmt::format("geeTasks[{}].stateRaw 为空", index));
  // The finite test is needed because NaN is neither below 0 nor above 1 and would pass both
  // comparisons. The bounds 0 and 1 themselves are accepted.
  if (!std::isfinite(row.progress) || row.progress < 0.0 || row.progress > 1.0) {
    return refuse(fmt::format("geeTasks[{}].progress 必须在 [0,1]（收到 {}）", index, row.progress));
  }
  // Equal times are fine: a task first seen at 1000 may be last seen at 1000, but not at 999.
  if (row.last_seen_at_ms < row.first_seen_at_ms) {
    return refuse(fmt::format("geeTasks[{}] lastSeenAtMs < firstSeenAtMs", index));
  }
  // Measured against the first sighting, not the last: with first seen 1000 and last seen 3000, a
  // sync at 2000 passes.
  if (row.last_synced_at_ms < row.first_seen_at_ms) {
    return refuse(fmt::format("geeTasks[{}] lastSyncedAtMs < firstSeenAtMs", index));
  }
  // A missing usage is accepted, and so is zero; a value that is present must be finite and not
  // negative.
  if (const auto& usage = row.batch_eecu_usage_seconds; usage && (!std::isfinite(*usage) || *usage < 0.0)) {
    return refuse(fmt::format("geeTasks[{}].batchEecuUsageSeconds 非法", index));
  }
  if (auto checked = check_json_text(index, "destinationUrisJson", row.destination_uris_json, true); !checked) {
    return error::fail(std::move(checked.error()));
  }
  // The payload is optional: absent or blank text skips the check, and anything else must be a
  // JSON object once trimmed.
  if (row.raw_payload_json && !is_blank(*row.raw_payload_json)) {
    if (auto checked = check_json_text(index, "rawPayloadJson", support::trim_unicode(*row.raw_payload_json), false);
        !checked) {
      return error::fail(std::move(checked.error()));
    }
  }
  // The contradiction is reported but not resolved; the preview carries both values as the row
  // gives them.
  if (row.done && is_active_state_name(state)) {
    warnings.push_back(fmt::format("geeTasks[{}] ({}) done=true 但 state={}", index, operation_id, state));
  }
  // The preview reduces the archive time to a yes or no: any time present, even zero, counts as
  // archived.
  return ParsedGeeTaskPreview{
      .project_id = std::move(project_id),
      .operation_id = std::move(operation_id),
      .state = std::move(state),
      .done = row.done,
      .progress = row.progress,
      .archived = row.archived_at_ms.has_value(),
  };
}

// Runs `validate` on each entry in order with one shared working set.
template <class Preview, class Entry, class Seen, class Validate>
error::Result<std::vector<Preview>> validate_each(const std::vector<Entry>& entries, std::vector<std::string>& warnings,
                                                  Validate validate) {
  std::vector<Preview> previews;
  previews.reserve(entries.size());
  // Created anew for each call, so duplicates are found within one list and never across two
  // calls.
  Seen seen;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    // The index starts at zero, so a message about the second environment reads "environments[1]".
    auto preview = validate(index, entries[index], seen, warnings);
    // The first refusal drops the previews built so far, but warnings already added stay in the
    // caller's vector.
    if (!preview) return error::fail(std::move(preview.error()));
    previews.push_back(std::move(*preview));
  }
  return previews;
}

}  // namespace

error::Result<std::vector<ParsedEnvironmentPreview>> validate_environments(
    const std::vector<VqnEnvironmentEntry>& entries, std::vector<std::string>& warnings) {
  // The set type is spelled out because it appears in no parameter of validate_each and cannot be
  // deduced; it must match the set that the validator takes.
  return validate_each<ParsedEnvironmentPreview, VqnEnvironmentEntry, std::set<std::string>>(entries, warnings,
                                                                                             validate_environment);
}

error::Result<std::vector<ParsedTemplatePreview>> validate_templates(const std::vector<VqnTemplateEntry>& entries,
                                                                     std::vector<std::string>& warnings) {
  return validate_each<ParsedTemplatePreview, VqnTemplateEntry, std::set<std::string>>(entries, warnings,
                                                                                       validate_template);
}

error::Result<std::vector<ParsedGeeTaskPreview>> validate_gee_tasks(
    const std::vector<db::gee::GeeTaskMigrationRow>& rows, std::vector<std::string>& warnings) {
  // The set holds pairs here, since a task's key has two parts.
  return validate_each<ParsedGeeTaskPreview, db::gee::GeeTaskMigrationRow,
                       std::set<std::pair<std::string, std::string>>>(rows, warnings, validate_gee_task);
}

}  // namespace tessellar::changing
