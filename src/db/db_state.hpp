#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "db/sqlite.hpp"
#include "shell/app_handle.hpp"

namespace tessellar::db {

// The application's SQLite connection behind its mutex. Every piece of database work runs as a
// closure given to `with_conn`.
class DbState {
 public:
  // Opens the application's database, tessellar.db in the folder data of the application data
  // folder that the desktop shell reports.
  static Result<DbState> init(const shell::AppHandle& app);

  // Opens or creates the file, sets the connection up and brings the schema to the current
  // version; a database of a newer release is refused.
  static Result<DbState> open_at(const std::filesystem::path& path);

  // A further connection to a database that open_at has announced: the same checks and set-up,
  // without announcing it again.
  static Result<DbState> open_another(const std::filesystem::path& path);

  // The schema version, read under the connection's mutex.
  Result<std::int32_t> schema_version() const;

  // Runs `work` with the connection while holding its mutex and returns exactly what `work`
  // returned. A panic (any exception) thrown by `work` marks the connection poisoned and goes
  // on up; later calls warn and carry on with the connection.
  template <class Work>
  std::invoke_result_t<Work, Connection&> with_conn(Work&& work) const {
    std::unique_lock lock(guarded_->mutex);
    warn_if_poisoned();
    try {
      return std::invoke(std::forward<Work>(work), guarded_->conn);
    } catch (...) {
      guarded_->poisoned = true;
      throw;
    }
  }

  // The path open_at received; private instances on the same file are opened from it.
  const std::filesystem::path& path() const { return path_; }

 private:
  struct Guarded {
    explicit Guarded(Connection c) : conn(std::move(c)) {}
    std::mutex mutex;
    bool poisoned = false;
    Connection conn;
  };

  DbState(Connection conn, std::filesystem::path path)
      : guarded_(std::make_unique<Guarded>(std::move(conn))), path_(std::move(path)) {}
  void warn_if_poisoned() const;

  std::unique_ptr<Guarded> guarded_;
  std::filesystem::path path_;
};

}  // namespace tessellar::db
