/*
 * Imports the templates of a parsed lab bundle into a fresh database, and looks up volumes and
 * private environments on faked disks. The template tests seed the database through the same
 * connection wrapper the import uses, then compare counts, warnings and the resulting list. The
 * volume tests first script the fake's disks and then ask for an environment or a volume name. A
 * skipped entry is a counted result with a warning, not an error.
 */
#include "services/synchronize/import_config.hpp"

#include <gtest/gtest.h>

#include "db/db_state.hpp"
#include "services/dashboard/conda/templates/conda_template.hpp"
#include "support_lib/fake_diskutil.hpp"
#include "support_lib/files.hpp"
#include "support_lib/lab_bundles.hpp"
#include "support_lib/private_envs.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::synchronize {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so templates created by one test are not
// in the database of the next.
class LabTemplates : public ::testing::Test {
 protected:
  template <class Work>
  auto with_conn(Work&& work) {
    return state_.with_conn(std::forward<Work>(work));
  }
  std::vector<conda::CondaTemplateSummary> listed(const char* language = "zh-CN") {
    return with_conn(
               [&](db::Connection& conn) { return conda::list_conda_templates_from_db(conn, std::string(language)); })
        .value()
        .templates;
  }
  std::vector<std::string> custom_names() {
    std::vector<std::string> names;
    for (const auto& summary : listed()) {
      if (summary.is_custom) names.push_back(summary.name.value_or(""));
    }
    return names;
  }
  // Takes the name from the database instead of fixing one here, so the tests hold for whatever
  // presets are seeded. Empty when there is none, which the caller must check.
  std::string preset_name() {
    for (const auto& summary : listed()) {
      if (!summary.is_custom && summary.name) return *summary.name;
    }
    return {};
  }

  db::DbState state_ = db::DbState::open_at(testing::make_temp_dir("db") / "tessellar.db").value();
};

// Names match after trimming and without regard to case, but against custom templates alone: an
// entry bearing a preset's name is imported and becomes a custom template beside it.
TEST_F(LabTemplates, NamesOfCustomTemplatesAreSkippedAndEverythingElseImported) {
  conda::CreateCondaTemplatePayload existing{"Geo Lab", "Ours already", "3.11", {"gdal"}, "zh-CN"};
  ASSERT_TRUE(with_conn([&](db::Connection& conn) { return conda::create_conda_template(conn, existing); }));
  const std::string preset = preset_name();
  ASSERT_FALSE(preset.empty());

  auto broken = testing::named_template_entry("Broken");
  broken.content = "not a template file";
  changing::VqnDocument document;
  document.templates = {testing::named_template_entry(" geo LAB "), testing::named_template_entry("GEO lab\t"),
                        testing::named_template_entry(preset), testing::named_template_entry("Fresh"), broken};

  const auto outcome =
      with_conn([&](db::Connection& conn) { return import_lab_templates(conn, document, std::string("zh-CN")); });
  ASSERT_TRUE(outcome.has_value()) << outcome.error().detail;
  // Of the five entries, the preset's name and Fresh go in; the two spellings of Geo Lab and
  // Broken make up the three skips, each with a warning.
  EXPECT_EQ(outcome->imported, 2u);
  EXPECT_EQ(outcome->skipped, 3u);
  EXPECT_EQ(outcome->warnings,
            (std::vector<std::string>{"跳过已存在模版: geo LAB", "跳过已存在模版: GEO lab",
                                      "导入模版 `Broken` 失败: 仅支持由 Tessellar 导出的模版文件（缺少 generated-by: "
                                      "Tessellar template-format 标识）"}));
  EXPECT_EQ(custom_names(), (std::vector<std::string>{"Geo Lab", preset, "Fresh"}));

  // Known names are those from before the sync: a twin of a name imported just now is not skipped
  // by the name rule; its own import decides.
  changing::VqnDocument twins;
  twins.templates = {testing::named_template_entry("Twin"), testing::named_template_entry("Twin")};
  const auto twin_outcome =
      with_conn([&](db::Connection& conn) { return import_lab_templates(conn, twins, std::string("zh-CN")); });
  ASSERT_TRUE(twin_outcome.has_value());
  // Whether the second Twin succeeds is left open: 2 + 0 and 1 + 1 both pass, while a lost or
  // doubly counted entry would break the sum.
  EXPECT_GE(twin_outcome->imported, 1u);
  EXPECT_EQ(twin_outcome->imported + twin_outcome->skipped, 2u);
  for (const auto& warning : twin_outcome->warnings) EXPECT_FALSE(warning.starts_with("跳过已存在模版")) << warning;
}

TEST_F(LabTemplates, ABundleWithoutTemplatesImportsNothing) {
  const auto outcome =
      with_conn([](db::Connection& conn) { return import_lab_templates(conn, changing::VqnDocument{}, std::nullopt); });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->imported + outcome->skipped, 0u);
  EXPECT_TRUE(outcome->warnings.empty());
}

class SyncVolumes : public ::testing::Test {
 protected:
  testing::FakeDiskutil disks_;
};

TEST_F(SyncVolumes, AnEnvironmentIsPresentWhenItsCondaMetaFolderIs) {
  const fs::path lab = testing::add_external_volume(disks_, "Lab Disk");
  testing::make_private_env(lab, "geo");
  fs::create_directories(lab / "envs" / "empty");
  fs::create_directories(lab / "elsewhere" / "conda-meta");
  fs::create_directories(lab / "envs" / "linked");
  // A link to a directory counts as a conda-meta folder, whereas the plain file of that name made
  // below does not.
  fs::create_directory_symlink(lab / "elsewhere" / "conda-meta", lab / "envs" / "linked" / "conda-meta");
  testing::write_file(lab / "envs" / "file" / "conda-meta", "");

  struct Case {
    const char* volume;
    const char* env;
    bool present;
  };
  // Blanks and tabs around either name are ignored, and an unknown volume answers false instead of
  // an error.
  const Case cases[] = {
      {"Lab Disk", "geo", true},      {" Lab Disk ", " geo\t", true}, {"Lab Disk", "linked", true},
      {"Lab Disk", "empty", false},   {"Lab Disk", "file", false},    {"Lab Disk", "other", false},
      {"No Such Disk", "geo", false},
  };
  for (const auto& c : cases) EXPECT_EQ(private_env_exists(c.volume, c.env), c.present) << c.volume << "/" << c.env;
}

TEST_F(SyncVolumes, ABlankRequestTakesTheFirstInternalDiskElseTheFirstDisk) {
  struct Case {
    std::optional<std::string> requested;
    std::string listing;
    std::string chosen;
  };
  // A named request is trimmed and taken even when the listing is empty. Without one, disk0 wins
  // over disk4 although disk4 is listed first; with disk4 and disk5 both external, the first
  // listed gives Lab Disk.
  const Case cases[] = {
      {" Lab Disk ", "", "Lab Disk"},
      {std::nullopt, "/dev/disk4 (external, physical):\n/dev/disk0 (internal, physical):\n", "Macintosh HD"},
      {"  ", "/dev/disk4 (external, physical):\n/dev/disk0 (internal, physical):\n", "Macintosh HD"},
      {std::nullopt, "/dev/disk4 (external, physical):\n/dev/disk5 (external, physical):\n", "Lab Disk"},
  };
  testing::add_external_volume(disks_, "Lab Disk");
  for (const auto& c : cases) {
    disks_.answer("list", "physical", c.listing);
    const auto chosen = resolve_sync_volume_name(c.requested);
    ASSERT_TRUE(chosen.has_value()) << chosen.error().detail;
    EXPECT_EQ(*chosen, c.chosen);
  }
  // With neither a name nor a disk there is nothing to fall back on, so an error comes back rather
  // than an empty name.
  disks_.answer("list", "physical", "");
  const auto none = resolve_sync_volume_name(std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().detail, "未检测到物理卷，系统磁盘表为空或无法解析");
}

}  // namespace
}  // namespace tessellar::synchronize
