/*
 * Covers the entry limits as an export meets them: a count check that refuses a document with too
 * many entries, and a trimming step that drops archived task rows to get down to a limit. Task
 * rows are minimal and carry one-letter ids, so the surviving rows and their order read as one
 * short string.
 */
#include <gtest/gtest.h>

#include "services/changing/export_devices.hpp"
#include "services/changing/vqn_file.hpp"
#include "support_lib/lab_bundles.hpp"

namespace tessellar::changing {
namespace {

db::gee::GeeTaskMigrationRow task(std::string id, std::optional<std::int64_t> archived_at_ms) {
  db::gee::GeeTaskMigrationRow row;
  row.project_id = "p";
  row.operation_id = std::move(id);
  row.archived_at_ms = archived_at_ms;
  return row;
}

std::string operation_ids(const std::vector<db::gee::GeeTaskMigrationRow>& rows) {
  std::string ids;
  for (const auto& row : rows) ids += row.operation_id;
  return ids;
}

TEST(BundleLimits, AnExportOverAReaderLimitIsRefusedInThatReadersWords) {
  VqnDocument document;
  // Each list is filled exactly to its limit and must pass, so the limits are inclusive. Repeating
  // one entry is enough, as only the counts are checked here.
  document.environments.assign(kMaxBundleEnvironments, testing::lab_environment_entry("geo", "name: geo\n"));
  document.templates.assign(kMaxBundleTemplates, testing::named_template_entry("T"));
  document.gee_tasks.assign(kMaxBundleGeeTasks, task("a", std::nullopt));
  EXPECT_TRUE(check_entry_counts(document, kMigrationBundleName).has_value());

  struct Case {
    const char* what;
    VqnDocument document;
    std::string_view bundle;
    std::string refusal;
  };
  auto environments = document;
  environments.environments.push_back(environments.environments.front());
  // Copied from the full document again, so that just one list is over its limit in each case.
  auto templates = document;
  templates.templates.push_back(templates.templates.front());
  auto tasks = document;
  tasks.gee_tasks.push_back(tasks.gee_tasks.front());
  const Case cases[] = {
      {"environments", environments, kLabBundleName, "实验室同步包环境数过多（65，上限 64）"},
      {"templates", templates, kLabBundleName, "实验室同步包模版数过多（129，上限 128）"},
      {"templates", templates, kMigrationBundleName, "换机包模版数过多（129，上限 128）"},
      {"tasks", tasks, kMigrationBundleName, "换机包 GEE 任务数过多（10001，上限 10000）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto checked = check_entry_counts(c.document, c.bundle);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().detail, c.refusal);
  }
}

TEST(BundleLimits, TheOldestArchivedTaskRowsAreLeftOutUntilTheRestFits) {
  struct Case {
    const char* what;
    std::vector<db::gee::GeeTaskMigrationRow> rows;
    std::string kept;
    std::optional<std::string> warning;
  };
  // In the second case five rows exceed the limit by two. Of the archive times 30, 10 and 20 the
  // two smallest go, c and d, leaving "abe" in the original order. In the third only b is
  // archived, so one row goes and four remain, still above the limit.
  const Case cases[] = {
      {"within the limit", {task("a", 1), task("b", std::nullopt), task("c", 2)}, "abc", std::nullopt},
      {"archived first goes first",
       {task("a", 30), task("b", std::nullopt), task("c", 10), task("d", 20), task("e", std::nullopt)},
       "abe",
       "GEE 任务记录超过换机包上限 3 条，已略去最早归档的 2 条"},
      {"active rows are never left out",
       {task("a", std::nullopt), task("b", 5), task("c", std::nullopt), task("d", std::nullopt),
        task("e", std::nullopt)},
       "acde",
       "GEE 任务记录超过换机包上限 3 条，已略去最早归档的 1 条"},
      {"nothing archived",
       {task("a", std::nullopt), task("b", std::nullopt), task("c", std::nullopt), task("d", std::nullopt)},
       "abcd",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The trimming edits the list in place, and the case is const. The warning is compared first
    // because that call does the trimming.
    auto rows = c.rows;
    EXPECT_EQ(leave_out_oldest_archived(rows, 3), c.warning);
    EXPECT_EQ(operation_ids(rows), c.kept);
  }
}

}  // namespace
}  // namespace tessellar::changing
