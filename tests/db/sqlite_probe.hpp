#pragma once

// Small helpers for tests that look into a database file directly.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/migrations.hpp"
#include "db/sqlite.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::db::testing {

using Clock = std::chrono::system_clock;

// A fixed clock reading for tests that check stored times: Unix milliseconds 1700000000000.
inline const Clock::time_point kT0 = Clock::time_point{} + std::chrono::milliseconds(1'700'000'000'000);

inline std::filesystem::path fresh_db_path() { return tessellar::testing::make_temp_dir("db") / "tessellar.db"; }

inline Connection open_raw(const std::filesystem::path& path) {
  auto conn = Connection::open(path);
  EXPECT_TRUE(conn.has_value()) << conn.error().detail;
  return std::move(*conn);
}

// A database left at `version` by an older release: only the first migrations applied.
inline void make_db_at_version(const std::filesystem::path& path, std::int32_t version) {
  auto conn = open_raw(path);
  ASSERT_TRUE(migrations::ensure_bookkeeping(conn).has_value());
  auto transaction = Transaction::begin(conn);
  ASSERT_TRUE(transaction.has_value());
  auto applied = migrations::apply_pending(conn, 0, migrations::all().first(static_cast<std::size_t>(version)));
  ASSERT_TRUE(applied.has_value()) << applied.error().detail;
  ASSERT_TRUE(transaction->commit().has_value());
}

// A connection to a fresh database at the current schema version.
inline Connection open_migrated() {
  const auto path = fresh_db_path();
  make_db_at_version(path, migrations::kSchemaVersion);
  return open_raw(path);
}

inline void exec(Connection& conn, std::string_view sql) {
  auto done = conn.execute_batch(sql);
  ASSERT_TRUE(done.has_value()) << done.error().detail;
}

// The first column of the first row in SQLite's text form ("NULL" for NULL), or the error text.
inline std::string scalar(Connection& conn, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const std::string text(sql);
  if (sqlite3_prepare_v2(conn.handle(), text.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    return std::string("error: ") + sqlite3_errmsg(conn.handle());
  }
  std::string value = "no row";
  const int rc = sqlite3_step(raw);
  if (rc == SQLITE_ROW) {
    const auto* bytes = sqlite3_column_text(raw, 0);
    value = bytes == nullptr ? "NULL" : reinterpret_cast<const char*>(bytes);
  } else if (rc != SQLITE_DONE) {
    value = std::string("error: ") + sqlite3_errmsg(conn.handle());
  }
  sqlite3_finalize(raw);
  return value;
}

// The error text of a statement expected to fail, or "ok".
inline std::string exec_error(Connection& conn, std::string_view sql) {
  auto done = conn.execute_batch(sql);
  return done ? "ok" : done.error().detail;
}

}  // namespace tessellar::db::testing
