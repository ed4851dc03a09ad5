#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "error/app_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tessellar::db {

using error::AppError;
using error::Result;

// The Database error that carries the engine's own message for the connection's last failure.
AppError db_err(sqlite3* handle);

class Statement;

// A database file and how many times connections of this process committed changes to its rows.
// The same stamp read twice means that no row of the file changed in between through this process.
struct ChangeStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t commits = 0;

  bool operator==(const ChangeStamp&) const = default;
};

// Counts a connection's committed changes into the count of its file.
struct CommitCounter;

// One SQLite connection; closing it is the destructor's job.
class Connection {
 public:
  // Opens with SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX:
  // callers serialise their use of the connection themselves.
  static Result<Connection> open(const std::filesystem::path& path);

  // Runs a fixed batch of statements that takes no values.
  Result<void> execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  bool in_transaction() const;
  sqlite3* handle() const { return handle_.get(); }

  // The stamp of the file now; none for a database without a file of its own.
  std::optional<ChangeStamp> change_stamp() const;

 private:
  struct Close {
    void operator()(sqlite3* handle) const;
  };
  struct ForgetCounter {
    void operator()(CommitCounter* counter) const;
  };
  explicit Connection(sqlite3* handle);
  std::unique_ptr<sqlite3, Close> handle_;
  // Declared after the handle, so that it goes first.
  std::unique_ptr<CommitCounter, ForgetCounter> counter_;
};

// A prepared statement. Values are only ever bound, never written into the SQL. A failed bind
// is kept and reported by the next step.
class Statement {
 public:
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, std::nullopt_t);
  template <std::integral T>
  Statement& bind(int index, T value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }
  // Binds the values to ?1, ?2, … in the order given, so a statement's values are listed once.
  template <class... V>
  Statement& bind_all(const V&... values) {
    int index = 0;
    (bind(++index, values), ...);
    return *this;
  }

  // Advances to the next row: true with a row to read, false when the statement is done.
  Result<bool> step();
  // Runs a statement that returns no rows to its end.
  Result<void> run();

 private:
  friend class Connection;
  friend class RowReader;
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };
  Statement(sqlite3* db, CommitCounter* counter, sqlite3_stmt* statement)
      : db_(db), counter_(counter), statement_(statement) {}
  void keep_bind_failure(int rc);

  sqlite3* db_;
  CommitCounter* counter_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
  std::optional<AppError> bind_failure_;
};

// Reads the columns of the current row by position, with SQLite's storage types checked: a text
// column must hold text, an integer column an integer, a real column a real or an integer; only
// the optional readers accept NULL. The first failure is kept; the readers then return defaults.
class RowReader {
 public:
  explicit RowReader(const Statement& statement) : statement_(statement.statement_.get()) {}

  std::string text(int index);
  std::optional<std::string> optional_text(int index);
  std::int64_t int64(int index);
  std::optional<std::int64_t> optional_int64(int index);
  std::int32_t int32(int index);
  std::optional<std::int32_t> optional_int32(int index);
  double real(int index);
  std::optional<double> optional_real(int index);
  // Integers 0 and 1 as stored for flags; any value but zero reads as true.
  bool flag(int index) { return int64(index) != 0; }

  // The first failure of this row, if any.
  Result<void> status() const;

 private:
  bool expect(int index, int storage_type);
  bool is_null(int index) const;
  std::int32_t narrow(int index, std::int64_t value);

  sqlite3_stmt* statement_;
  std::optional<AppError> failure_;
};

// Steps through every row, turning each into a T with `map(RowReader&)`. The first row that
// cannot be read ends the query: the rows read so far are dropped and its error returned.
template <class Map>
auto collect_rows(Statement& statement, Map map) -> Result<std::vector<std::invoke_result_t<Map, RowReader&>>> {
  std::vector<std::invoke_result_t<Map, RowReader&>> rows;
  while (true) {
    auto row = statement.step();
    if (!row) return error::fail(row.error());
    if (!*row) return rows;
    RowReader reader(statement);
    auto value = map(reader);
    if (auto read = reader.status(); !read) return error::fail(read.error());
    rows.push_back(std::move(value));
  }
}

// A deferred transaction that rolls back unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // A failed commit that leaves the connection inside the transaction rolls it back.
  Result<void> commit();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace tessellar::db
