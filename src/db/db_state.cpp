#include "db/db_state.hpp"

#include <system_error>

#include <fmt/format.h>

#include "db/migrations.hpp"
#include "logs/logger.hpp"

namespace tessellar::db {
namespace {

// The busy timeout comes first: the journal mode already needs the file, which another
// connection may be writing.
constexpr std::string_view kConnectionSetup =
    "PRAGMA busy_timeout = 5000;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA temp_store = MEMORY;";

Result<void> create_parent_folder(const std::filesystem::path& path) {
  const auto folder = path.parent_path();
  // A bare file name has no parent part, so there is no folder to create.
  if (folder.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The outcome hangs on ec, not on the return value, which is false as well when the folder
  // already exists.
  if (ec) {
    return error::fail(AppError::database(fmt::format("无法创建数据库目录 {}: {}", folder.string(), ec.message())));
  }
  return {};
}

// Brings an older schema up to the current version in one transaction; a failure leaves the
// database at the version it had.
Result<std::int32_t> migrate(Connection& conn, std::int32_t version) {
  auto transaction = Transaction::begin(conn);
  if (!transaction) return error::fail(transaction.error());
  if (auto applied = migrations::apply_pending(conn, version); !applied) return error::fail(applied.error());
  if (auto committed = transaction->commit(); !committed) return error::fail(committed.error());
  return migrations::current_version(conn);
}

struct SetUpConnection {
  Connection conn;
  std::int32_t version;
};

// Opens or creates the file, sets the connection up and brings the schema to the current version.
Result<SetUpConnection> open_set_up(const std::filesystem::path& path) {
  if (auto created = create_parent_folder(path); !created) return error::fail(created.error());

  auto conn = Connection::open(path);
  if (!conn) {
    return error::fail(AppError::database(fmt::format("无法打开数据库 {}: {}", path.string(), conn.error().detail)));
  }
  if (auto named = migrations::check_names(migrations::all()); !named) return error::fail(named.error());
  if (auto set_up = conn->execute_batch(kConnectionSetup); !set_up) return error::fail(set_up.error());
  // current_version queries schema_migrations, so the table must exist even in a new, empty file;
  // the version then reads as 0.
  if (auto kept = migrations::ensure_bookkeeping(*conn); !kept) return error::fail(kept.error());

  auto version = migrations::current_version(*conn);
  if (!version) return error::fail(version.error());
  if (*version > migrations::kSchemaVersion) {
    auto taken_back = migrations::take_back_interim_version(*conn, *version);
    if (!taken_back) return error::fail(taken_back.error());
    if (*taken_back) {
      logs::warn("db", "已撤回过渡版本的迁移 v{} path={} schema_version={}", *version, path.string(),
                 migrations::kSchemaVersion);
      version = migrations::kSchemaVersion;
    }
  }
  // Version 5 against a kSchemaVersion of 4 gets here only if the take-back declined it. The file
  // is then refused rather than used with a schema this program does not know.
  if (*version > migrations::kSchemaVersion) {
    return error::fail(AppError::database(
        fmt::format("本地数据库 schema 版本过新：db={}, app={}", *version, migrations::kSchemaVersion)));
  }
  // A new file at 0 runs the whole list; a file already at 4 skips this step.
  if (*version < migrations::kSchemaVersion) {
    version = migrate(*conn, *version);
    if (!version) return error::fail(version.error());
  }
  return SetUpConnection{std::move(*conn), *version};
}

}  // namespace

Result<DbState> DbState::init(const shell::AppHandle& app) {
  const auto app_data_dir = app.shell().app_data_dir();
  if (!app_data_dir) {
    return error::fail(
        AppError::database(fmt::format("无法解析应用数据目录 (app_data_dir): {}", app_data_dir.error().message)));
  }
  const auto path = *app_data_dir / "data" / "tessellar.db";
  logs::info("db", "数据库路径: {}", path.string());
  return open_at(path);
}

Result<DbState> DbState::open_at(const std::filesystem::path& path) {
  auto opened = open_set_up(path);
  if (!opened) return error::fail(std::move(opened.error()));
  logs::info("db", "SQLite 已就绪 path={} schema_version={}", path.string(), opened->version);
  return DbState(std::move(opened->conn), path);
}

Result<DbState> DbState::open_another(const std::filesystem::path& path) {
  auto opened = open_set_up(path);
  if (!opened) return error::fail(std::move(opened.error()));
  return DbState(std::move(opened->conn), path);
}

// Takes the mutex through with_conn, so it must not be called from inside a with_conn closure:
// std::mutex is not recursive.
Result<std::int32_t> DbState::schema_version() const {
  return with_conn([](Connection& conn) { return migrations::current_version(conn); });
}

// Reads the flag without locking, so the caller must hold the mutex, as with_conn does. Nothing
// resets the flag: after one exception each later with_conn call logs this warning.
void DbState::warn_if_poisoned() const {
  if (guarded_->poisoned) logs::warn("db", "数据库连接锁曾被毒化，已恢复内层 Connection");
}

}  // namespace tessellar::db
