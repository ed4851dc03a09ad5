#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "db/sqlite.hpp"

namespace tessellar::db::migrations {

// The only schema version this program works with.
inline constexpr std::int32_t kSchemaVersion = 4;

struct Migration {
  std::int32_t version;
  std::string_view name;
  std::string_view sql;  // one batch of statements
};

// The fixed list, in version order.
std::span<const Migration> all();

// Every migration must carry a name that is not blank: "迁移 v{} 缺少 name" otherwise.
Result<void> check_names(std::span<const Migration> list);

// Creates the version bookkeeping table when it is missing.
Result<void> ensure_bookkeeping(Connection& conn);

// SELECT COALESCE(MAX(version), 0) FROM schema_migrations.
Result<std::int32_t> current_version(Connection& conn);

// Applies every migration of `list` above `current`, in order, inside the caller's open
// transaction; each applied version is recorded with the one time `now`. Stops at the first
// failure, which the caller answers with a rollback.
Result<void> apply_pending(Connection& conn, std::int32_t current, std::span<const Migration> list = all(),
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// What an interim build recorded as version 5; this program never applies it.
const Migration& interim_stamps();

// For a database at `version` 5 that an interim build wrote: drops what that version added,
// keeping every row of the others, and sets the version back to 4 in one transaction. False, with
// nothing done, for any other version, and for a version 5 whose schema objects or recorded
// migrations are not exactly those the interim build left (a trigger more, one changed, one gone).
Result<bool> take_back_interim_version(Connection& conn, std::int32_t version);

}  // namespace tessellar::db::migrations
