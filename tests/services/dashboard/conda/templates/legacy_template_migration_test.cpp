/*
 * Runs the import of the old JSON template file into the database and checks what ends up in the
 * table, on disk and in the log. Each test starts with neither the old file nor its renamed copy,
 * puts an input in place, calls migrate and reads the rows back through stored or stored_ids.
 * Unusable input, refused templates and a failing rename still count as success, so only the rows,
 * files and log tell those outcomes apart. A failing table read is the case that comes back as an
 * error.
 */
#include "services/dashboard/conda/templates/legacy_template_migration.hpp"

#include <gtest/gtest.h>

#include "db/conda/conda_template.hpp"
#include "db/db_state.hpp"
#include "shell/app_handle.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// `extra` is pasted in raw after the packageNames array, so it must be empty or begin with a
// comma, as in `,"names":{}`.
std::string legacy_template(std::string_view id, std::string_view python_version = "3.11",
                            std::string_view extra = "") {
  return fmt::format(R"({{"id":"{}","name":"Geo {}","description":"Legacy","pythonVersion":"{}",)"
                     R"("packageNames":["gdal","GDAL","unknown"]{}}})",
                     id, id, python_version, extra);
}

std::string legacy_file(const std::vector<std::string>& templates) {
  std::string joined;
  for (const auto& t : templates) joined += (joined.empty() ? "" : ",") + t;
  return R"({"version":2,"templates":[)" + joined + "]}\n";
}

class LegacyMigration : public ::testing::Test {
 protected:
  // Tests of one process share its HOME.
  LegacyMigration() {
    // remove_all instead of remove, because the rename test leaves a non-empty folder at the
    // migrated path.
    fs::remove_all(legacy_path());
    fs::remove_all(migrated_path());
  }

  fs::path legacy_path() const { return shell_.app_config_dir().value() / "conda_custom_templates.json"; }
  fs::path migrated_path() const { return shell_.app_config_dir().value() / "conda_custom_templates.json.bak"; }
  void write_legacy(std::string_view text) const {
    fs::create_directories(legacy_path().parent_path());
    testing::write_file(legacy_path(), text);
  }
  error::Result<void> migrate() {
    return state_.with_conn([&](db::Connection& conn) { return migrate_legacy_json_if_needed(app_, conn); });
  }
  std::vector<StoredCustomTemplate> stored() {
    return state_.with_conn([](db::Connection& conn) { return db::conda::list_active(conn); }).value();
  }
  std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    for (const auto& row : stored()) ids.push_back(row.id);
    return ids;
  }

  // Declaration order matters: app_ is built from shell_, and the constructor body already asks
  // shell_ for its config folder.
  shell::headless::HeadlessShell shell_;
  shell::AppHandle app_{shell_};
  db::DbState state_ = db::DbState::open_at(testing::make_temp_dir("db") / "tessellar.db").value();
};

TEST_F(LegacyMigration, ImportsTheFileOnceKeepingItsIdsThenRenamesIt) {
  testing::CapturedLog log;
  // Two of the four are refused: custom-b-2 for its Python 3.9, and CUSTOM-A-1, whose id differs
  // from the first only in case. Neither stops the import of the rest.
  write_legacy(legacy_file({legacy_template("custom-a-1", "3.11", R"(,"names":{"en-US":"Geo A"},"descriptions":null)"),
                            legacy_template("custom-b-2", "3.9"),
                            legacy_template("custom-c-3", "3.12", R"(,"names":{})"), legacy_template("CUSTOM-A-1")}));
  ASSERT_TRUE(migrate());
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"custom-a-1", "custom-c-3"}));
  EXPECT_FALSE(fs::exists(legacy_path()));
  EXPECT_TRUE(fs::exists(migrated_path()));

  // rows[1] is custom-c-3: its empty names object comes back as no map, just as the null
  // descriptions of rows[0] do.
  const auto rows = stored();
  EXPECT_EQ(rows[0].names, (LocaleMap{{"en-US", "Geo A"}}));
  EXPECT_EQ(rows[0].descriptions, std::nullopt);
  EXPECT_EQ(rows[1].names, std::nullopt);
  // Names are stored as the file has them, repeats included, and counted with their sizes.
  EXPECT_EQ(rows[0].package_names, (std::vector<std::string>{"gdal", "GDAL", "unknown"}));
  // LIMIT 1 needs no ordering here, since both stored rows carry the same package list. gdal and
  // GDAL count separately and the unknown name counts too, hence 3.
  const auto counted = state_.with_conn([](db::Connection& conn) -> error::Result<std::string> {
    auto statement = conn.prepare("SELECT package_count || '/' || total_size_mb FROM conda_templates LIMIT 1");
    if (!statement) return error::fail(statement.error());
    if (auto row = statement->step(); !row) return error::fail(row.error());
    db::RowReader reader(*statement);
    return reader.text(0);
  });
  EXPECT_EQ(counted.value(), "3/240.0");

  // One warning per refused template, in file order. Only the start is compared, which leaves the
  // wording of the reason free.
  const auto warnings = log.messages("conda_template");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("导入旧版模版 custom-b-2 失败: ")) << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("导入旧版模版 CUSTOM-A-1 失败: ")) << warnings[1];

  // A second file is left alone while custom templates exist.
  write_legacy(legacy_file({legacy_template("custom-z-9")}));
  ASSERT_TRUE(migrate());
  EXPECT_TRUE(fs::exists(legacy_path()));
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(LegacyMigration, FilesThatDoNotParseOrHoldNothingStayWhereTheyAreSilently) {
  testing::CapturedLog log;
  // A single malformed entry, such as the bare string in the last case, makes the whole file
  // unusable, unlike a well-formed template that is refused by itself with a warning. The repeated
  // key and the trailing text also spoil an otherwise importable template.
  for (const std::string& text : {
           std::string(R"({"templates":[]})"),
           std::string("not json"),
           std::string(R"({"items":[]})"),
           std::string(R"({"templates":[)") + legacy_template("custom-a-1") + R"(],"templates":[]})",
           R"({"templates":[)" + legacy_template("custom-a-1") + "]} trailing",
           std::string(R"({"templates":["custom-a-1"]})"),
       }) {
    write_legacy(text);
    ASSERT_TRUE(migrate()) << text;
    EXPECT_TRUE(fs::exists(legacy_path())) << text;
    EXPECT_TRUE(stored().empty()) << text;
  }
  EXPECT_TRUE(log.records().empty());
}

TEST_F(LegacyMigration, NoFileAnUnreadableFileOrAFailingRenameOnlyLog) {
  testing::CapturedLog log;
  ASSERT_TRUE(migrate());
  EXPECT_TRUE(log.records().empty());

  fs::create_directories(legacy_path());  // its metadata reads, its content does not
  ASSERT_TRUE(migrate());
  EXPECT_EQ(log.messages("conda_template"), std::vector<std::string>{"读取旧版模版 JSON 失败: Is a directory"});
  // The folder has to go before write_legacy can create a regular file under the same name.
  fs::remove(legacy_path());

  write_legacy("\xFF" + legacy_file({legacy_template("custom-a-1")}));  // not UTF-8 text
  ASSERT_TRUE(migrate());
  EXPECT_EQ(log.messages("conda_template").back(), "读取旧版模版 JSON 失败: stream did not contain valid UTF-8");
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(fs::exists(legacy_path()));

  write_legacy(legacy_file({legacy_template("custom-a-1")}));
  fs::create_directories(migrated_path() / "taken");  // the rename cannot replace a folder
  ASSERT_TRUE(migrate());
  // The import stands although the rename failed. The old file stays, and the rows now present
  // keep a later run from importing it again.
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"custom-a-1"});
  EXPECT_TRUE(log.contains(logs::Level::Warn, "conda_template", "备份旧版模版 JSON 失败: Is a directory"));
  EXPECT_TRUE(fs::exists(legacy_path()));
}

TEST_F(LegacyMigration, AFailingTableReadIsTheOnlyErrorReturned) {
  write_legacy(legacy_file({legacy_template("custom-a-1")}));
  // Without this view the table read inside the migration fails, so the file must remain for
  // another attempt.
  ASSERT_TRUE(
      state_.with_conn([](db::Connection& conn) { return conn.execute_batch("DROP VIEW v_conda_templates_active"); }));
  const auto migrated = migrate();
  ASSERT_FALSE(migrated.has_value());
  EXPECT_EQ(migrated.error().kind, error::ErrorKind::Database);
  EXPECT_TRUE(fs::exists(legacy_path()));
}

}  // namespace
}  // namespace tessellar::conda
