/*
 * Runs the three validators for environment, template and task entries over tables of small entry
 * lists. One string sums up each case: either the refusal text, or "ok" followed by the warnings
 * in the order they were raised. The tables start from a valid sample and alter copies of it, so
 * an expected string shows the effect of the altered fields alone. Two further tests serialise the
 * returned previews to JSON, because the outcome string says nothing about what a preview
 * contains.
 */
#include "services/changing/bundle_entries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "support/json_record.hpp"
#include "support_lib/bundle_samples.hpp"

namespace tessellar::changing {
namespace {

using testing::environment_entry;
using testing::task_row;
using testing::template_entry;

// The signature shared by the validators, which lets one helper drive all three. A refusal comes
// back through the Result, while warnings are added to the second argument, so a successful call
// can still have something to report.
template <class Entry, class Preview>
using Validator = error::Result<std::vector<Preview>> (*)(const std::vector<Entry>&, std::vector<std::string>&);

// The refusal, or "ok" followed by the warnings.
template <class Entry, class Preview>
std::string outcome(Validator<Entry, Preview> validate, const std::vector<Entry>& entries) {
  // A fresh list for each call keeps the warnings of one case out of the next.
  std::vector<std::string> warnings;
  const auto previews = validate(entries, warnings);
  if (!previews) {
    // An ASSERT would not compile in a function returning a string. With EXPECT a wrong kind is
    // recorded and the detail is still returned for the caller to compare.
    EXPECT_EQ(previews.error().kind, error::ErrorKind::Other);
    return previews.error().detail;
  }
  std::string out = "ok";
  // Order is part of the comparison: warnings a and b give "ok | a | b", so raising them the other
  // way round fails the case.
  for (const auto& warning : warnings) out += " | " + warning;
  return out;
}

std::string environments_outcome(const std::vector<VqnEnvironmentEntry>& entries) {
  return outcome<VqnEnvironmentEntry, ParsedEnvironmentPreview>(validate_environments, entries);
}
std::string templates_outcome(const std::vector<VqnTemplateEntry>& entries) {
  return outcome<VqnTemplateEntry, ParsedTemplatePreview>(validate_templates, entries);
}
std::string tasks_outcome(const std::vector<db::gee::GeeTaskMigrationRow>& rows) {
  return outcome<db::gee::GeeTaskMigrationRow, ParsedGeeTaskPreview>(validate_gee_tasks, rows);
}

// Takes the value by copy, so the sample passed in stays as it was and the next table row starts
// from the same state. Callers name T explicitly because a lambda cannot be deduced against the
// std::function parameter.
template <class T>
T changed(T value, const std::function<void(T&)>& change) {
  change(value);
  return value;
}

TEST(EnvironmentEntryChecks, RefuseWhatCannotBecomeAPrivateEnvironment) {
  const auto entry = environment_entry("geo");
  using E = VqnEnvironmentEntry;
  // Names are trimmed before they are judged: " base " is refused and quoted as `base`, and " geo
  // " collides with the earlier geo. The reserved-name comparison is case sensitive, since "Base"
  // passes with only an override warning. The index counts from zero, so a fault in the second
  // entry is reported as environments[1]. A wrong packageCount only warns, with the count of 2
  // found in the manifest set beside the declared 9.
  const std::pair<std::vector<E>, std::string> cases[] = {
      {{entry}, "ok"},
      {{changed<E>(entry, [](E& e) { e.env_name = " base "; })}, "environments[0] 拒绝导入内置/base 环境名 `base`"},
      {{changed<E>(entry, [](E& e) { e.env_name = "tessellar"; })},
       "environments[0] 拒绝导入内置/base 环境名 `tessellar`"},
      {{entry, changed<E>(entry, [](E& e) { e.env_name = "  "; })}, "environments[1].envName 为空"},
      {{changed<E>(entry, [](E& e) { e.yaml = "\n "; })}, "environments[0] (`geo`) yaml 为空"},
      {{entry, changed<E>(entry, [](E& e) { e.env_name = " geo "; })}, "environments 含有重复环境名 `geo`"},
      {{changed<E>(entry, [](E& e) { e.env_name = "env"; })},
       "environments[0] (`env`) 内嵌 yml 校验失败: Conda 环境状态异常。详情: 不能使用保留环境名"},
      {{changed<E>(entry, [](E& e) { e.env_name = "Base"; })},
       "ok | 环境 `Base`: 环境名已覆盖为 'Base'（原清单: 'geo'）"},
      // A manifest naming another environment is taken under the entry's name.
      {{changed<E>(entry, [](E& e) { e.yaml = testing::manifest_text("other"); })},
       "ok | 环境 `geo`: 环境名已覆盖为 'geo'（原清单: 'other'）"},
      {{changed<E>(entry, [](E& e) { e.package_count = 9; })},
       "ok | 环境 `geo` 声明 packageCount=9 与清洗结果 2 不一致"},
  };
  for (const auto& [entries, expected] : cases) EXPECT_EQ(environments_outcome(entries), expected);
}

TEST(TemplateEntryChecks, RefuseWhatIsNotAUsableUserTemplate) {
  const auto entry = template_entry("custom-1");
  using E = VqnTemplateEntry;
  // The id is trimmed before each comparison. " custom-1" with a trailing tab therefore duplicates
  // custom-1, and " custom-1 " agrees with the embedded id without a mismatch warning. The preset
  // id is refused even when padded.
  const std::pair<std::vector<E>, std::string> cases[] = {
      {{entry}, "ok"},
      {{entry, changed<E>(entry, [](E& e) { e.template_id = "  "; })}, "templates[1].templateId 为空"},
      {{changed<E>(entry, [](E& e) { e.template_id = " remoteSensing "; })},
       "templates[0] 拒绝软件预设模版 id `remoteSensing`（换机仅接受用户自建）"},
      {{changed<E>(entry, [](E& e) { e.is_custom = false; })}, "templates[0] (`custom-1`) isCustom 必须为 true"},
      {{changed<E>(entry, [](E& e) { e.content = " \n "; })}, "templates[0] (`custom-1`) content 为空"},
      {{entry, changed<E>(entry, [](E& e) { e.template_id = " custom-1\t"; })},
       "templates 含有重复 templateId `custom-1`"},
      {{changed<E>(entry, [](E& e) { e.content = "{}"; })},
       "templates[0] (`custom-1`) 内嵌 .vqt 校验失败: 仅支持由 Tessellar 导出的模版文件（缺少 generated-by: Tessellar "
       "template-format 标识）"},
      // Lesser findings are warnings and the entry is kept.
      {{changed<E>(entry, [](E& e) { e.content = testing::template_file_text("other-id"); })},
       "ok | 模版 `custom-1` 内嵌 id 为 `other-id`，与条目不一致"},
      {{changed<E>(entry, [](E& e) { e.template_id = " custom-1 "; })}, "ok"},
      {{changed<E>(entry,
                   [](E& e) {
                     // A declared count of zero is compared like any other number: 0 against the
                     // three embedded packages warns, so zero does not mean "not stated".
                     e.package_count = 0;
                     e.content = testing::template_file_text("custom-1", {"gdal", "rasterio", "xarray"});
                   })},
       "ok | 模版 `custom-1` 声明 packageCount=0 与内嵌包数 3 不一致"},
  };
  for (const auto& [entries, expected] : cases) EXPECT_EQ(templates_outcome(entries), expected);
}

TEST(TemplateEntryChecks, PreviewComesFromTheEmbeddedFile) {
  // The entry disagrees with its content on purpose. The expected version 3.11 is not the declared
  // 3.9, and the count of 2 matches the two packages written into the content. The id and the
  // display name are taken from the entry, trimmed.
  auto entry = template_entry(" custom-1 ");
  entry.template_name = "  Shown  ";
  entry.python_version = "3.9";
  entry.content = testing::template_file_text("custom-1", {"gdal", "rasterio"});
  std::vector<std::string> warnings;
  const auto previews = validate_templates({entry}, warnings);
  // Stops the test here on a refusal, because the result is dereferenced below.
  ASSERT_TRUE(previews) << previews.error().detail;
  EXPECT_EQ(
      support::dump_compact(support::to_json(*previews)),
      R"([{"templateId":"custom-1","templateName":"Shown","pythonVersion":"3.11","packageCount":2,"isCustom":true}])");
}

TEST(TaskRowChecks, EachRuleInItsOrder) {
  const auto row = task_row("proj-a", "op-1");
  using R = db::gee::GeeTaskMigrationRow;
  // NaN compares false with both bounds, so a range check written as "below 0 or above 1" would
  // let it through. The NaN case pins that it is refused.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A task is keyed by project and operation together, so op-1 may occur in two projects. The
  // bounds are inclusive: progress 0.0 and a sync time equal to the first sighting pass, while one
  // millisecond earlier is refused. Usage of -0.0 passes because it is not less than zero. Blank
  // raw payload text counts as absent, whereas an empty destination list text is a JSON error.
  const std::pair<std::vector<R>, std::string> cases[] = {
      {{row, task_row("proj-b", "op-1")}, "ok"},
      {{changed<R>(row, [](R& r) { r.project_id = " "; })}, "geeTasks[0].projectId 为空"},
      {{changed<R>(row, [](R& r) { r.operation_id = ""; })}, "geeTasks[0].operationId 为空"},
      {{changed<R>(row, [](R& r) { r.name = "\t"; })}, "geeTasks[0].name 为空"},
      {{row, changed<R>(row,
                        [](R& r) {
                          // Both parts are padded differently from the first row, so the duplicate
                          // is found only if the trimmed values are compared.
                          r.project_id = " proj-a ";
                          r.operation_id = "op-1 ";
                        })},
       "geeTasks 含有重复键 (proj-a, op-1)"},
      {{changed<R>(row, [](R& r) { r.state = "running"; })}, "geeTasks[0] 非法 state `running`"},
      {{changed<R>(row, [](R& r) { r.state = "DONE"; })}, "geeTasks[0] 非法 state `DONE`"},
      {{changed<R>(row, [](R& r) { r.state = " FAILED "; })}, "ok"},
      {{changed<R>(row, [](R& r) { r.state_raw = " "; })}, "geeTasks[0].stateRaw 为空"},
      {{changed<R>(row, [](R& r) { r.progress = 0.0; })}, "ok"},
      {{changed<R>(row, [](R& r) { r.progress = 1.0000001; })}, "geeTasks[0].progress 必须在 [0,1]（收到 1.0000001）"},
      {{changed<R>(row, [](R& r) { r.progress = -0.5; })}, "geeTasks[0].progress 必须在 [0,1]（收到 -0.5）"},
      {{changed<R>(row, [&](R& r) { r.progress = nan; })}, "geeTasks[0].progress 必须在 [0,1]（收到 nan）"},
      {{changed<R>(row, [&](R& r) { r.progress = inf; })}, "geeTasks[0].progress 必须在 [0,1]（收到 inf）"},
      {{changed<R>(row, [](R& r) { r.last_seen_at_ms = r.first_seen_at_ms - 1; })},
       "geeTasks[0] lastSeenAtMs < firstSeenAtMs"},
      {{changed<R>(row, [](R& r) { r.last_synced_at_ms = r.first_seen_at_ms - 1; })},
       "geeTasks[0] lastSyncedAtMs < firstSeenAtMs"},
      {{changed<R>(row, [](R& r) { r.last_synced_at_ms = r.first_seen_at_ms; })}, "ok"},
      {{changed<R>(row, [](R& r) { r.batch_eecu_usage_seconds = -1.0; })}, "geeTasks[0].batchEecuUsageSeconds 非法"},
      {{changed<R>(row, [&](R& r) { r.batch_eecu_usage_seconds = inf; })}, "geeTasks[0].batchEecuUsageSeconds 非法"},
      {{changed<R>(row, [](R& r) { r.batch_eecu_usage_seconds = -0.0; })}, "ok"},
      {{changed<R>(row, [](R& r) { r.batch_eecu_usage_seconds = std::nullopt; })}, "ok"},
      {{changed<R>(row, [](R& r) { r.destination_uris_json = "[]"; })}, "ok"},
      {{changed<R>(row, [](R& r) { r.destination_uris_json = "{}"; })},
       "geeTasks[0].destinationUrisJson 必须是 JSON 数组"},
      {{changed<R>(row, [](R& r) { r.destination_uris_json = ""; })},
       "geeTasks[0].destinationUrisJson 不是合法 JSON: EOF while parsing a value at line 1 column 0"},
      {{changed<R>(row, [](R& r) { r.raw_payload_json = std::nullopt; })}, "ok"},
      {{changed<R>(row, [](R& r) { r.raw_payload_json = "  "; })}, "ok"},
      {{changed<R>(row, [](R& r) { r.raw_payload_json = " {\"a\":1} "; })}, "ok"},
      {{changed<R>(row, [](R& r) { r.raw_payload_json = "[]"; })}, "geeTasks[0].rawPayloadJson 必须是 JSON 对象"},
      {{changed<R>(row, [](R& r) { r.raw_payload_json = "{"; })},
       "geeTasks[0].rawPayloadJson 不是合法 JSON: EOF while parsing an object at line 1 column 1"},
      {{changed<R>(row, [](R& r) { r.state = "RUNNING"; })}, "ok | geeTasks[0] (op-1) done=true 但 state=RUNNING"},
  };
  for (const auto& [rows, expected] : cases) EXPECT_EQ(tasks_outcome(rows), expected);
}

TEST(TaskRowChecks, PreviewIsTheCompactForm) {
  auto row = task_row(" proj-a ", " op-1 ");
  row.archived_at_ms = 1700000003000;
  row.progress = 0.25;
  // The sample row is done, and done together with RUNNING brings a warning in the table above.
  // Clearing the flag along with the PENDING state keeps the warnings list empty for the last
  // check.
  row.done = false;
  row.state = "PENDING";
  std::vector<std::string> warnings;
  const auto previews = validate_gee_tasks({row}, warnings);
  ASSERT_TRUE(previews) << previews.error().detail;
  // The archive time is reduced to a boolean here: any preview consumer sees archived as true, not
  // the timestamp set above.
  EXPECT_EQ(
      support::dump_compact(support::to_json(*previews)),
      R"([{"projectId":"proj-a","operationId":"op-1","state":"PENDING","done":false,"progress":0.25,"archived":true}])");
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace tessellar::changing
