/*
 * Opens real SQLite files in temporary folders and checks what the open leaves behind: the schema
 * version, rows, connection settings, log lines and error texts. The usual path is to build an
 * earlier state through a raw connection, let that connection go out of scope, and then call
 * DbState::open_at on the same path. Results are read back by SQL, either through the lock of
 * DbState or, after a refused open, through a new raw connection. Expected error texts are
 * compared whole, so rewording a message or a constraint in the program means changing it here
 * too.
 */
#include "db/db_state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "db/migrations.hpp"
#include "db/sqlite_probe.hpp"
#include "logs/panic_hook.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/files.hpp"

namespace tessellar::db {
namespace {

using testing::exec;
using testing::exec_error;
using testing::fresh_db_path;
using testing::make_db_at_version;
using testing::open_raw;
using testing::scalar;

// Reads a single value as text inside with_conn, so it takes the same connection lock as the
// program's own calls. Numbers arrive as text too, which is why expectations compare with "1" or
// "5000".
std::string query(const DbState& db, std::string_view sql) {
  return db.with_conn([&](Connection& conn) { return scalar(conn, sql); });
}

TEST(DbStateOpen, FreshFileIsCreatedInMissingFoldersAndReachesVersionFour) {
  // The "data" folder does not exist yet, so open_at has to create it before SQLite can create the
  // file.
  const auto path = tessellar::testing::make_temp_dir("db") / "data" / "tessellar.db";
  tessellar::testing::CapturedLog logs;

  auto db = DbState::open_at(path);
  ASSERT_TRUE(db.has_value()) << db.error().detail;

  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(db->path(), path);
  EXPECT_EQ(db->schema_version().value(), 4);
  EXPECT_EQ(query(*db, "SELECT group_concat(version || ':' || name, ',') FROM schema_migrations"),
            "1:init_gee_tasks,2:init_conda_templates,3:conda_templates_i18n_and_longer_text,4:init_conda_scan_cache");
  // One distinct time for four rows: all migrations applied in the same run are recorded with the
  // same moment.
  EXPECT_EQ(query(*db, "SELECT COUNT(DISTINCT applied_at_ms) FROM schema_migrations"), "1");
  // SQLite stores the WAL mode in the file, but the settings queried after it belong to the
  // connection, so every open has to set them again.
  EXPECT_EQ(query(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query(*db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(query(*db, "PRAGMA synchronous"), "1");
  EXPECT_EQ(query(*db, "PRAGMA temp_store"), "2");
  EXPECT_EQ(query(*db, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(logs.count(logs::Level::Info, "db", fmt::format("SQLite 已就绪 path={} schema_version=4", path.string())),
            1);
}

TEST(DbStateOpen, AnotherConnectionIsSetUpAlikeWithoutAnnouncingTheDatabaseAgain) {
  const auto path = fresh_db_path();
  tessellar::testing::CapturedLog logs;
  // The temporary DbState is destroyed at the end of this statement, so the file is at version 4
  // and closed when the second connection opens it.
  ASSERT_TRUE(DbState::open_at(path).has_value());

  auto another = DbState::open_another(path);

  ASSERT_TRUE(another.has_value()) << another.error().detail;
  EXPECT_EQ(another->schema_version().value(), 4);
  EXPECT_EQ(query(*another, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(query(*another, "PRAGMA busy_timeout"), "5000");
  // The log covers both opens, and the single line is the one from open_at. A count of 2 would
  // mean open_another announces the database as well.
  EXPECT_EQ(logs.count(logs::Level::Info, "db", fmt::format("SQLite 已就绪 path={} schema_version=4", path.string())),
            1);
}

TEST(DbStateOpen, ReopeningAtVersionFourAppliesNothing) {
  const auto path = fresh_db_path();
  ASSERT_TRUE(DbState::open_at(path).has_value());
  auto again = DbState::open_at(path);
  ASSERT_TRUE(again.has_value());
  // Still four rows, so the second open recorded nothing on top of the first.
  EXPECT_EQ(query(*again, "SELECT COUNT(*) FROM schema_migrations"), "4");
}

TEST(DbStateInit, PlacesTheFileInTheDataFolderOfTheApplicationFolder) {
  shell::headless::HeadlessShell fake_shell;
  const shell::AppHandle app(fake_shell);
  tessellar::testing::CapturedLog logs;
  auto db = DbState::init(app);
  ASSERT_TRUE(db.has_value()) << db.error().detail;
  EXPECT_EQ(db->path(), fake_shell.app_data_dir().value() / "data" / "tessellar.db");
  EXPECT_TRUE(std::filesystem::exists(db->path()));
  EXPECT_EQ(logs.count(logs::Level::Info, "db", fmt::format("数据库路径: {}", db->path().string())), 1);
}

TEST(DbStateInit, WithoutAnApplicationFolderFails) {
  shell::headless::HeadlessOptions options;
  // The text given here makes the shell's folder lookup fail, and it has to come back after the
  // colon of the database error.
  options.folder_failure = "no home";
  shell::headless::HeadlessShell fake_shell(options);
  const shell::AppHandle app(fake_shell);
  auto db = DbState::init(app);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind, error::ErrorKind::Database);
  EXPECT_EQ(db.error().detail, "无法解析应用数据目录 (app_data_dir): no home");
}

// One starting point for the upgrade test: the version to build and the SQL that fills it.
struct OlderDatabase {
  std::int32_t version;
  // Rows an older release wrote, in the columns that version had.
  std::string rows_sql;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OlderDatabase. Without it a failing case would be printed as raw bytes.
void PrintTo(const OlderDatabase& older, std::ostream* out) { *out << "version " << older.version; }

// Only the TEST_P below uses this fixture, and it is registered as
// LeftByOlderReleases/DbStateUpgrade. The plain TEST that shares the suite name further down runs
// without a parameter.
class DbStateUpgrade : public ::testing::TestWithParam<OlderDatabase> {};

TEST_P(DbStateUpgrade, KeepsEveryRowAndReachesVersionFour) {
  const auto& older = GetParam();
  const auto path = fresh_db_path();
  make_db_at_version(path, older.version);
  {
    // The inner scope ends the raw connection before DbState opens the file, so the upgrade does
    // not compete with it for locks.
    auto conn = open_raw(path);
    exec(conn, older.rows_sql);
  }

  auto db = DbState::open_at(path);
  ASSERT_TRUE(db.has_value()) << db.error().detail;
  EXPECT_EQ(db->schema_version().value(), 4);
  EXPECT_EQ(query(*db, "SELECT COUNT(*) FROM schema_migrations"), "4");
  // This table arrives with the last migration, so a count of 0, rather than an error for an
  // unknown table, shows that the migration ran and added no rows.
  EXPECT_EQ(query(*db, "SELECT COUNT(*) FROM conda_scan_volumes"), "0");
  EXPECT_EQ(query(*db, "SELECT group_concat(operation_id || '@' || project_id) FROM gee_tasks"), "op-1@Proj-A");
  // Templates exist from version 2 on, so a database left at version 1 has none to compare.
  if (older.version >= 2) {
    // The gap between ids 3 and 7 shows that ids are carried over, not handed out again. Each
    // coalesce is needed because joining a NULL with || gives NULL, and group_concat would then
    // drop the whole row. The inner ORDER BY fixes the order of the joined text. Version 2 had no
    // translation columns, so both rows show NULL there, while the Alpha row of version 3 keeps
    // its JSON.
    EXPECT_EQ(query(*db,
                    "SELECT group_concat(id || '=' || template_id || '/' || name || '/' || "
                    "coalesce(names_i18n_json, 'NULL') || '/' || coalesce(descriptions_i18n_json, 'NULL'), ',') "
                    "FROM (SELECT * FROM conda_templates ORDER BY id)"),
              older.version == 2 ? "3=custom-a/Alpha/NULL/NULL,7=custom-b/Beta/NULL/NULL"
                                 : "3=custom-a/Alpha/{\"en-US\":\"Alpha\"}/NULL,7=custom-b/Beta/NULL/NULL");
  }
  // Both upgraded templates must also show up in the view, not just in the table.
  EXPECT_EQ(query(*db, "SELECT COUNT(*) FROM v_conda_templates_active"), older.version >= 2 ? "2" : "0");
}

// Uses columns that the version 1 table already has, so the same text works for every older
// version. The times 1, 2, 3 satisfy the checks that last seen and last synced do not precede
// first seen, and the mixed case of Proj-A shows whether the spelling survives.
constexpr std::string_view kGeeRow =
    "INSERT INTO gee_tasks (project_id, operation_id, name, state, state_raw, first_seen_at_ms, last_seen_at_ms, "
    "last_synced_at_ms) VALUES ('Proj-A', 'op-1', 'projects/proj-a/operations/op-1', 'RUNNING', 'RUNNING', 1, 2, 3);";

// The version 2 rows leave out names_i18n_json because that column came with version 3. The
// version 3 rows give it once as JSON and once as NULL, covering both. The last argument builds
// names such as Version2; GoogleTest accepts only letters, digits and underscores there, and the
// names must be unique.
INSTANTIATE_TEST_SUITE_P(
    LeftByOlderReleases, DbStateUpgrade,
    ::testing::Values(
        OlderDatabase{1, std::string(kGeeRow)},
        OlderDatabase{2, std::string(kGeeRow) +
                             "INSERT INTO conda_templates (id, template_id, name, description, python_version, "
                             "package_names_json, created_at_ms, updated_at_ms) VALUES "
                             "(3, 'custom-a', 'Alpha', 'first', '3.11', '[\"gdal\"]', 10, 10),"
                             "(7, 'custom-b', 'Beta', 'second', '3.12', '[\"numpy\"]', 20, 30);"},
        OlderDatabase{3, std::string(kGeeRow) +
                             "INSERT INTO conda_templates (id, template_id, name, description, python_version, "
                             "package_names_json, names_i18n_json, created_at_ms, updated_at_ms) VALUES "
                             "(3, 'custom-a', 'Alpha', 'first', '3.11', '[\"gdal\"]', '{\"en-US\":\"Alpha\"}', 10, 10),"
                             "(7, 'custom-b', 'Beta', 'second', '3.12', '[\"numpy\"]', NULL, 20, 30);"}),
    [](const auto& param_info) { return "Version" + std::to_string(param_info.param.version); });

TEST(DbStateUpgrade, TemplatesOfVersionTwoTakeTheLongerLimitsAndKeepCountingIds) {
  const auto path = fresh_db_path();
  make_db_at_version(path, 2);
  {
    auto conn = open_raw(path);
    exec(conn,
         "INSERT INTO conda_templates (id, template_id, name, description, python_version, created_at_ms, "
         "updated_at_ms) VALUES (7, 'custom-b', 'Beta', 'second', '3.12', 20, 30);");
    // The name has 11 characters, which the version 2 limit refuses. This proves that the longer
    // name accepted after the upgrade is due to the migration.
    EXPECT_EQ(exec_error(conn,
                         "INSERT INTO conda_templates (template_id, name, description, python_version, "
                         "created_at_ms, updated_at_ms) VALUES ('long', 'elevenchars', 'd', '3.12', 1, 1)"),
              "CHECK constraint failed: conda_templates_name_len_ck");
  }
  auto db = DbState::open_at(path);
  ASSERT_TRUE(db.has_value());
  const std::string name64(64, 'n');
  const std::string desc500(500, 'd');
  // SQLite keeps the CREATE statement in sqlite_master, so finding the v3 constraint names under
  // the name conda_templates shows that the table was really replaced by the newer definition.
  EXPECT_EQ(query(*db,
                  "SELECT COUNT(*) FROM sqlite_master WHERE name = 'conda_templates' AND sql LIKE "
                  "'%conda_templates_v3_name_len_ck%' AND sql LIKE '%conda_templates_v3_template_id_uq%'"),
            "1");
  // A name of 64 and a description of 500 characters must be accepted. The schema test below
  // covers the other side, with a description of 501 refused.
  db->with_conn([&](Connection& conn) {
    exec(conn,
         "INSERT INTO conda_templates (template_id, name, description, python_version, created_at_ms, "
         "updated_at_ms) VALUES ('long', '" +
             name64 + "', '" + desc500 + "', '3.10', 1, 1)");
  });
  // The highest id before the upgrade was 7, so the next one handed out must be 8. A restarted
  // count would give a lower number.
  EXPECT_EQ(query(*db, "SELECT id FROM conda_templates WHERE template_id = 'long'"), "8");
}

// Rows of every table but the gee task's, as any release at version 4 or above wrote them.
constexpr std::string_view kRowsOfTheOtherTables =
    "INSERT INTO conda_templates (id, template_id, name, description, python_version, created_at_ms, "
    "updated_at_ms) VALUES (3, 'custom-a', 'Alpha', 'first', '3.11', 10, 10);"
    "INSERT INTO conda_scan_volumes VALUES ('Data', '[]', 0, '[]', 1, 5), ('USB', '[]', 0, '[]', 1, 5);"
    "INSERT INTO conda_env_cache VALUES ('/data/env', 'Data', '/data', '4.0', 0, 'base', '/data/env/bin/python', "
    "'3.9', 0, 'local', 1, 0.0, '', '', 0, 0, -1, '', 0, 0, NULL, 1, 5);";

// Brings a database at version 4 to the interim build's version 5, as that build did.
void apply_interim_version(Connection& conn) {
  // The pointer and the length 1 form a list holding just the interim migration, applied on top of
  // current version 4. A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_TRUE(migrations::apply_pending(conn, 4, {&migrations::interim_stamps(), 1}).has_value());
}

// Whatever this program or an earlier build left, the database opens at version 4 with every row
// of its tables, and only what the interim version added is gone, with one warning saying so.
TEST(DbStateOpen, EveryDatabaseOpensAtVersionFourWithItsRows) {
  struct Case {
    const char* name;
    std::string left;  // SQL run on a database at version 4
    bool interim;      // then brought to the interim version 5
    const char* rows;  // gee tasks, templates, volumes, environments
  };
  // The expected counts follow the inserted rows: one task, one template, two volumes (Data and
  // USB) and one environment give "1,1,2,1".
  const Case cases[] = {
      {"fresh", "", false, "0,0,0,0"},
      {"version 4", std::string(kGeeRow) + std::string(kRowsOfTheOtherTables), false, "1,1,2,1"},
      {"interim version 5", std::string(kGeeRow) + std::string(kRowsOfTheOtherTables), true, "1,1,2,1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = fresh_db_path();
    make_db_at_version(path, 4);
    {
      auto conn = open_raw(path);
      exec(conn, c.left);
      if (c.interim) apply_interim_version(conn);
    }
    // Created outside the loop so that it collects the lines of both openings.
    tessellar::testing::CapturedLog logs;
    // The first opening may have to take back the interim version; the second must find a plain
    // version 4 and have nothing left to do.
    for (int opening = 0; opening < 2; ++opening) {
      auto db = DbState::open_at(path);
      ASSERT_TRUE(db.has_value()) << db.error().detail;
      EXPECT_EQ(db->schema_version().value(), 4);
      EXPECT_EQ(query(*db, "SELECT group_concat(version, ',') FROM schema_migrations"), "1,2,3,4");
      EXPECT_EQ(query(*db,
                      "SELECT (SELECT COUNT(*) FROM gee_tasks) || ',' || (SELECT COUNT(*) FROM conda_templates) || "
                      "',' || (SELECT COUNT(*) FROM conda_scan_volumes) || ',' || (SELECT COUNT(*) FROM "
                      "conda_env_cache)"),
                c.rows);
      // Counts triggers of any name, and also any table, index or view with "stamp" in its name.
      EXPECT_EQ(query(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' OR name LIKE '%stamp%'"), "0");
      // The scan-cache tables still take writes: no trigger is left that names a dropped table.
      db->with_conn([](Connection& conn) {
        // Inserts and deletes both run, so a leftover trigger on either event would fail here. The
        // deletes also restore the counts that the second opening compares.
        exec(conn,
             "INSERT INTO conda_scan_volumes VALUES ('New', '[]', 0, '[]', 1, 5);"
             "INSERT INTO conda_env_cache VALUES ('/new/env', 'New', '/new', '4.0', 0, 'base', '/new/env/bin/python', "
             "'3.9', 0, 'local', 1, 0.0, '', '', 0, 0, -1, '', 0, 0, NULL, 1, 5);"
             "DELETE FROM conda_env_cache WHERE volume_name = 'New';"
             "DELETE FROM conda_scan_volumes WHERE volume_name = 'New';");
      });
    }
    // For the interim case the count is 1 over two openings, so the warning belongs to the taking
    // back and is not repeated.
    EXPECT_EQ(logs.count(logs::Level::Warn, "db",
                         fmt::format("已撤回过渡版本的迁移 v5 path={} schema_version=4", path.string())),
              c.interim ? 1 : 0);
  }
}

// A version 5 that is not the interim one is a newer release's, like any version above it.
TEST(DbStateOpen, RefusesADatabaseOfANewerReleaseAndLeavesItAlone) {
  // Version 5 has the same number as the interim build's, but here it is recorded under the name
  // 'future', so the number alone must not get it accepted. Version 6 is simply above it.
  for (const int version : {5, 6}) {
    SCOPED_TRACE(version);
    const auto path = fresh_db_path();
    {
      auto conn = open_raw(path);
      // Creates the bookkeeping table alone. Any table that a refused open added by mistake would
      // therefore show up in the check of sqlite_master.
      ASSERT_TRUE(migrations::ensure_bookkeeping(conn).has_value());
      exec(conn, fmt::format("INSERT INTO schema_migrations VALUES ({}, 'future', 1)", version));
    }
    auto db = DbState::open_at(path);
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().kind, error::ErrorKind::Database);
    EXPECT_EQ(db.error().detail, fmt::format("本地数据库 schema 版本过新：db={}, app=4", version));
    auto conn = open_raw(path);
    EXPECT_EQ(scalar(conn, "SELECT group_concat(name) FROM sqlite_master"), "schema_migrations");
    EXPECT_EQ(scalar(conn, "SELECT group_concat(version) FROM schema_migrations"), std::to_string(version));
  }
}

// Only the interim build's own version 5 is taken back: one with anything more, less or other is
// a newer file's, refused with its schema and rows as they were.
TEST(DbStateOpen, AVersionFiveThatIsNotExactlyTheInterimOneIsRefusedUntouched) {
  struct Case {
    const char* name;
    const char* sql;  // run on the interim version 5
  };
  // Each case changes one thing in a genuine interim database. The "wipe" trigger shows the
  // danger: taking back version 5 removes its row from schema_migrations, which would fire the
  // trigger and empty the templates. The trigger with another body keeps its expected name, so
  // comparing names is not enough. The last case leaves the schema alone and differs only in a
  // recorded name.
  const Case cases[] = {
      {"a trigger emptying the templates when a version is taken back",
       "CREATE TRIGGER wipe AFTER DELETE ON schema_migrations BEGIN DELETE FROM conda_templates; END;"},
      {"a trigger of another release on the templates",
       "CREATE TRIGGER conda_templates_touch AFTER UPDATE ON conda_templates BEGIN SELECT 1; END;"},
      {"an interim trigger with another body",
       "DROP TRIGGER conda_env_cache_stamp_delete; CREATE TRIGGER conda_env_cache_stamp_delete AFTER DELETE ON "
       "conda_env_cache BEGIN DELETE FROM conda_templates; END;"},
      {"an interim trigger missing", "DROP TRIGGER conda_scan_volumes_stamp_update;"},
      {"a table more", "CREATE TABLE conda_scan_notes (volume_name TEXT);"},
      {"another name recorded for an earlier version",
       "UPDATE schema_migrations SET name = 'other' WHERE version = 2;"},
  };
  // Joins type, name and SQL of every schema object, so any added, removed or altered object
  // changes the text. Indexes that SQLite creates by itself have NULL as SQL; without COALESCE
  // they would vanish from the result.
  const std::string layout = "SELECT group_concat(type || name || COALESCE(sql, ''), ';') FROM sqlite_master";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = fresh_db_path();
    make_db_at_version(path, 4);
    std::string before;
    {
      auto conn = open_raw(path);
      exec(conn, std::string(kRowsOfTheOtherTables));
      apply_interim_version(conn);
      exec(conn, c.sql);
      // Taken after the case's change, so the later comparison expects that change to be still
      // there.
      before = scalar(conn, layout);
    }
    auto db = DbState::open_at(path);
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().detail, "本地数据库 schema 版本过新：db=5, app=4");
    auto conn = open_raw(path);
    EXPECT_EQ(scalar(conn, layout), before);
    // One template was inserted above. A count of 0 would mean that the wipe trigger had fired.
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM conda_templates"), "1");
    EXPECT_EQ(migrations::current_version(conn).value(), 5);
  }
}

TEST(DbStateOpen, AMigrationFailingHalfwayLeavesThePreviousVersion) {
  const auto path = fresh_db_path();
  make_db_at_version(path, 2);
  {
    auto conn = open_raw(path);
    // Migration 3 creates a table of this name, so occupying it beforehand makes that migration
    // fail on a database at version 2.
    exec(conn, "CREATE TABLE conda_templates_v3 (x INTEGER)");
  }
  auto db = DbState::open_at(path);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().detail,
            "应用迁移 v3 (conda_templates_i18n_and_longer_text) 失败: table conda_templates_v3 already exists");
  auto conn = open_raw(path);
  EXPECT_EQ(migrations::current_version(conn).value(), 2);
  // This table belongs to migration 4. Its absence shows that the run stops at the failing
  // migration instead of going on to the next.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'conda_scan_volumes'"), "0");
}

TEST(DbStateOpen, AFileThatIsNoDatabaseFailsAtSetUpAndStaysUnchanged) {
  const auto path = fresh_db_path();
  { std::ofstream(path) << "just some notes\n"; }
  auto db = DbState::open_at(path);
  ASSERT_FALSE(db.has_value());
  // SQLite reads the header only when the file is first used, so opening succeeds and a later
  // set-up statement fails. That is why the message lacks the prefix that a failed open carries.
  EXPECT_EQ(db.error().detail, "file is not a database");
  EXPECT_EQ(tessellar::testing::read_file(path), "just some notes\n");
}

TEST(DbStateOpen, AFolderThatCannotBeCreatedFails) {
  const auto blocker = tessellar::testing::make_temp_dir("db") / "blocker";
  { std::ofstream(blocker) << "a file where a folder should be"; }
  // A regular file stands where a folder is needed. The error names the folder to be created, not
  // the database file inside it.
  auto db = DbState::open_at(blocker / "data" / "tessellar.db");
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().detail, fmt::format("无法创建数据库目录 {}: Not a directory", (blocker / "data").string()));
}

TEST(DbStateOpen, AFileThatCannotBeOpenedFails) {
  const auto folder = tessellar::testing::make_temp_dir("db");
  // Passes an existing folder as the database path. Its parent exists, so creating folders
  // succeeds and SQLite itself fails to open the path.
  auto db = DbState::open_at(folder);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().detail, fmt::format("无法打开数据库 {}: unable to open database file", folder.string()));
}

TEST(Migrations, RefuseBrokenListsAndUnrecordableRuns) {
  // The second name consists of a space and a tab, so blank text must count as a missing name. The
  // error reports the migration's own version, 7, not its position in the list.
  constexpr std::array<migrations::Migration, 2> blank_name{{{1, "first", "SELECT 1;"}, {7, " \t", "SELECT 1;"}}};
  EXPECT_EQ(migrations::check_names(blank_name).error().detail, "迁移 v7 缺少 name");
  EXPECT_TRUE(migrations::check_names(migrations::all()).has_value());

  auto conn = open_raw(fresh_db_path());
  ASSERT_TRUE(migrations::ensure_bookkeeping(conn).has_value());
  // After -1 the next version would have to be 0, but the list starts at 1, so the run is refused
  // as not continuous.
  EXPECT_EQ(migrations::apply_pending(conn, -1).error().detail, "迁移版本不连续：current=-1, next=1");

  // Five seconds before the epoch is -5000 in milliseconds, which breaks the check applied_at_ms >
  // 0. Version 0 is a valid start, so the failure comes from recording the migration.
  const auto before_1970 = std::chrono::system_clock::time_point{} - std::chrono::seconds(5);
  EXPECT_EQ(migrations::apply_pending(conn, 0, migrations::all(), before_1970).error().detail,
            "记录迁移 v1 (init_gee_tasks) 失败: CHECK constraint failed: applied_at_ms > 0");
}

// The SQL is an owning string because the rows are built by joining pieces; the two views point to
// literals.
struct RefusedRow {
  std::string_view what;
  std::string sql;
  std::string_view error;
};

TEST(Schema, ConstraintsRefuseWhatTheyMust) {
  auto db = DbState::open_at(fresh_db_path());
  ASSERT_TRUE(db.has_value());
  const std::string template_insert =
      "INSERT INTO conda_templates (template_id, name, description, python_version, package_names_json, "
      "created_at_ms, updated_at_ms) VALUES ";
  const std::string task_insert =
      "INSERT INTO gee_tasks (project_id, operation_id, name, state, state_raw, progress, first_seen_at_ms, "
      "last_seen_at_ms, last_synced_at_ms) VALUES ";
  // SQLite reports a named constraint by its name and an unnamed one by its expression, so the
  // exact text tells which rule refused the row. The rows in other case collide with 't0', 'proj'
  // and 'Macintosh HD', which are inserted below, and show that these keys are compared without
  // regard to case.
  const std::vector<RefusedRow> rows = {
      {"blank name", template_insert + "('t1', '   ', 'd', '3.11', '[]', 1, 1)",
       "CHECK constraint failed: conda_templates_v3_name_len_ck"},
      {"description of 501", template_insert + "('t1', 'n', '" + std::string(501, 'd') + "', '3.11', '[]', 1, 1)",
       "CHECK constraint failed: conda_templates_v3_desc_len_ck"},
      {"python 3.9", template_insert + "('t1', 'n', 'd', '3.9', '[]', 1, 1)",
       "CHECK constraint failed: python_version IN ('3.10', '3.11', '3.12')"},
      {"packages as object", template_insert + "('t1', 'n', 'd', '3.11', '{}', 1, 1)",
       "CHECK constraint failed: json_valid(package_names_json) AND json_type(package_names_json) = 'array'"},
      {"updated before created", template_insert + "('t1', 'n', 'd', '3.11', '[]', 5, 4)",
       "CHECK constraint failed: conda_templates_v3_time_ck"},
      {"template id in other case", template_insert + "('T0', 'n', 'd', '3.11', '[]', 1, 1)",
       "UNIQUE constraint failed: conda_templates.template_id"},
      {"progress 1.5", task_insert + "('p', 'op-9', 'n', 'RUNNING', 'RUNNING', 1.5, 1, 1, 1)",
       "CHECK constraint failed: progress >= 0.0 AND progress <= 1.0"},
      {"unknown state", task_insert + "('p', 'op-9', 'n', 'DONE', 'DONE', 0, 1, 1, 1)",
       "CHECK constraint failed: state IN ('PENDING', 'RUNNING', 'CANCELLING', 'SUCCEEDED', 'FAILED', 'CANCELLED', "
       "'UNKNOWN')"},
      {"seen before first seen", task_insert + "('p', 'op-9', 'n', 'RUNNING', 'RUNNING', 0, 5, 4, 5)",
       "CHECK constraint failed: gee_tasks_seen_order_ck"},
      {"synced before first seen", task_insert + "('p', 'op-9', 'n', 'RUNNING', 'RUNNING', 0, 5, 5, 4)",
       "CHECK constraint failed: gee_tasks_sync_order_ck"},
      {"operation again under project in other case",
       task_insert + "('PROJ', 'op-0', 'n', 'RUNNING', 'RUNNING', 0, 1, 1, 1)",
       "UNIQUE constraint failed: gee_tasks.project_id, gee_tasks.operation_id"},
      {"volume in other case", "INSERT INTO conda_scan_volumes VALUES ('MACINTOSH HD', '[]', 0, '[]', 1, 1)",
       "UNIQUE constraint failed: conda_scan_volumes.volume_name"},
      {"history length below -1",
       "INSERT INTO conda_env_cache VALUES ('/p', 'v', '/r', '1', 0, 'n', '/p/bin/python', '3.11', 0, 'k', 0, 0, "
       "'c', 'l', 0, 0, -2, '', 0, 0, NULL, 1, 1)",
       "CHECK constraint failed: history_len >= -1"},
  };
  // The three valid rows must go in first, as the uniqueness cases need something to collide with.
  // Refused rows leave nothing behind, so several cases can reuse 't1' and 'op-9'.
  db->with_conn([&](Connection& conn) {
    exec(conn, template_insert + "('t0', 'n', 'd', '3.11', '[]', 1, 1)");
    exec(conn, task_insert + "('proj', 'op-0', 'n', 'RUNNING', 'RUNNING', 0, 1, 1, 1)");
    exec(conn, "INSERT INTO conda_scan_volumes VALUES ('Macintosh HD', '[]', 0, '[]', 1, 1)");
    for (const auto& row : rows) EXPECT_EQ(exec_error(conn, row.sql), row.error) << row.what;
  });
}

TEST(DbStateWithConn, APanicInsideMarksTheLockPoisonedAndLaterCallsWarnAndWork) {
  auto db = DbState::open_at(fresh_db_path());
  ASSERT_TRUE(db.has_value());
  tessellar::testing::CapturedLog logs;
  const std::string_view warning = "数据库连接锁曾被毒化，已恢复内层 Connection";

  // The panic must reach the caller through with_conn, which marks the lock on the way out.
  EXPECT_THROW(db->with_conn([](Connection&) -> int { throw logs::Panic("boom", std::source_location::current()); }),
               logs::Panic);
  // Nothing is logged at the moment of the panic; the warning belongs to the next use of the lock.
  EXPECT_EQ(logs.count(logs::Level::Warn, "db", warning), 0);

  EXPECT_EQ(db->with_conn([](Connection& conn) { return scalar(conn, "SELECT 41 + 1"); }), "42");
  EXPECT_EQ(logs.count(logs::Level::Warn, "db", warning), 1);
  EXPECT_EQ(db->schema_version().value(), 4);
  // The mark is not cleared by the first recovery. schema_version takes the same lock, so it adds
  // a second warning.
  EXPECT_EQ(logs.count(logs::Level::Warn, "db", warning), 2);
}

TEST(DbStateWithConn, APrivateConnectionWaitsForTheWriterInsteadOfFailing) {
  const auto path = fresh_db_path();
  auto managed = DbState::open_at(path);
  ASSERT_TRUE(managed.has_value());
  auto writer = open_raw(path);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, and the open transaction holds it until the
  // thread commits.
  exec(writer, "BEGIN IMMEDIATE; INSERT INTO conda_scan_volumes VALUES ('A', '[]', 0, '[]', 1, 1);");
  std::thread release([&] {
    // 200 ms is far below the busy timeout of 5000 ms, so a connection that waits will get its
    // turn, while one without a timeout would fail with a locked database.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    exec(writer, "COMMIT");
  });

  auto reader = DbState::open_at(path);
  ASSERT_TRUE(reader.has_value());
  const auto written = reader->with_conn([](Connection& conn) {
    return conn.execute_batch("INSERT INTO conda_scan_volumes VALUES ('B', '[]', 0, '[]', 1, 1)");
  });
  // Joining first makes sure that the commit of 'A' is finished before the rows are counted and
  // before the writer goes away.
  release.join();
  EXPECT_TRUE(written.has_value()) << written.error().detail;
  EXPECT_EQ(query(*managed, "SELECT group_concat(volume_name) FROM conda_scan_volumes"), "A,B");
}

}  // namespace
}  // namespace tessellar::db
