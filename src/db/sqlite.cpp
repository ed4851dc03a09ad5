/*
 * Wraps the SQLite C API in owning types that report failures as Result values. A Connection is
 * opened first and prepares Statements; values are bound, step() moves to a row, and a RowReader
 * reads that row's columns, keeping its first failure for status(). Statements borrow the
 * connection's handle and commit counter, so they may be stepped only while the Connection lives.
 * execute_batch() and step() both update that counter, which feeds a per-file count shared across
 * the process and read through change_stamp().
 */
#include "db/sqlite.hpp"

#include <sys/stat.h>

#include <atomic>
#include <limits>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <sqlite3.h>

#include "support/expected.hpp"

namespace tessellar::db {

struct CommitCounter {
  sqlite3* handle;
  std::uint64_t device;
  std::uint64_t inode;
  std::atomic<std::uint64_t>& file_commits;
  std::int64_t counted_changes = 0;

  // After a statement: once no transaction is open any more, changes made since the last count
  // are committed (or rolled back, which counts as well: a count too many only costs a reread).
  void count() {
    // Leaving counted_changes untouched here defers the count: with BEGIN, two one-row inserts and
    // COMMIT, the total goes from 0 to 2 but the file's count rises once, at COMMIT.
    if (sqlite3_get_autocommit(handle) == 0) return;
    const std::int64_t total = sqlite3_total_changes64(handle);
    if (total == counted_changes) return;
    counted_changes = total;
    // Release pairs with the acquire load in change_stamp().
    file_commits.fetch_add(1, std::memory_order_release);
  }
};

namespace {

// The commit count of each database file this process opened, by device and inode, so that every
// connection to one file shares it however its path was spelt.
std::atomic<std::uint64_t>& file_commits(std::uint64_t device, std::uint64_t inode) {
  // Both objects are deliberately never destroyed, so a connection closed during static
  // destruction can still reach its count.
  static auto& mutex = *new std::mutex;
  static auto& counts = *new std::map<std::pair<std::uint64_t, std::uint64_t>, std::atomic<std::uint64_t>>;
  const std::lock_guard lock(mutex);
  // A new key starts at zero. Map nodes never move and none is erased, so the reference stays
  // valid after the lock is released; the mutex guards only the lookup.
  return counts[{device, inode}];
}

// The counter of a connection to a file; none for a database in memory or a temporary one.
CommitCounter* counter_for(sqlite3* handle) {
  // SQLite gives a null or empty name when the main database has no file; a failing stat also
  // leaves the connection without a counter.
  const char* file = sqlite3_db_filename(handle, "main");
  struct stat status {};
  if (file == nullptr || *file == '\0' || ::stat(file, &status) != 0) return nullptr;
  const auto device = static_cast<std::uint64_t>(status.st_dev);
  const auto inode = static_cast<std::uint64_t>(status.st_ino);
  return new CommitCounter{handle, device, inode, file_commits(device, inode)};
}

// Accepts null so that callers need not check whether the database has a file.
void count_commits(CommitCounter* counter) {
  if (counter != nullptr) counter->count();
}

std::string_view storage_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// Call it right after the failing call, since the next SQLite call on the handle may replace the
// message.
AppError db_err(sqlite3* handle) { return AppError::database(sqlite3_errmsg(handle)); }

// The v2 close tolerates statements not yet finalized: SQLite keeps the connection's resources
// until the last of them is gone.
void Connection::Close::operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }

void Connection::ForgetCounter::operator()(CommitCounter* counter) const { delete counter; }

Connection::Connection(sqlite3* handle) : handle_(handle) {}

Result<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* handle = nullptr;
  // A link at the database's name is refused rather than followed.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  // Takes ownership before rc is checked, because SQLite usually hands back a handle even when
  // opening fails and it must still be closed.
  Connection conn(handle);
  if (rc != SQLITE_OK) {
    // Without a handle (out of memory) there is no message but the code's.
    if (handle == nullptr) return error::fail(AppError::database(sqlite3_errstr(rc)));
    return error::fail(db_err(handle));
  }
  sqlite3_extended_result_codes(handle, 1);
  conn.counter_.reset(counter_for(handle));
  return conn;
}

Result<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  const std::string batch(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(handle(), batch.c_str(), nullptr, nullptr, &message);
  // Counted even on failure, as earlier statements of the batch may already have committed.
  count_commits(counter_.get());
  if (rc != SQLITE_OK) {
    AppError error = AppError::database(message != nullptr ? message : sqlite3_errmsg(handle()));
    sqlite3_free(message);
    return error::fail(std::move(error));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // Compiles only the first statement in sql; with no tail pointer passed, anything after it is
  // ignored.
  if (sqlite3_prepare_v2(handle(), sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    return error::fail(db_err(handle()));
  }
  return Statement(handle(), counter_.get(), statement);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(handle()); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(handle()) == 0; }

std::optional<ChangeStamp> Connection::change_stamp() const {
  if (!counter_) return std::nullopt;
  return ChangeStamp{counter_->device, counter_->inode, counter_->file_commits.load(std::memory_order_acquire)};
}

void Statement::Finalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

// Keeps only the first failure and captures its message at once, because the chained bind calls
// return no error and a later one could overwrite it.
void Statement::keep_bind_failure(int rc) {
  if (rc != SQLITE_OK && !bind_failure_) bind_failure_ = db_err(db_);
}

Statement& Statement::bind(int index, std::int64_t value) {
  keep_bind_failure(sqlite3_bind_int64(statement_.get(), index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  keep_bind_failure(sqlite3_bind_double(statement_.get(), index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLite binds NULL for a null pointer; an empty view must still be the empty text.
  const char* bytes = value.data() != nullptr ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text may go away before step().
  keep_bind_failure(sqlite3_bind_text64(statement_.get(), index, bytes, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  keep_bind_failure(sqlite3_bind_null(statement_.get(), index));
  return *this;
}

Result<bool> Statement::step() {
  // The failure is never cleared, so the statement does not run and each later step returns the
  // same error.
  if (bind_failure_) return error::fail(*bind_failure_);
  const int rc = sqlite3_step(statement_.get());
  count_commits(counter_);
  switch (rc) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: return error::fail(db_err(db_));
  }
}

Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return error::fail(row.error());
    if (!*row) return {};
  }
}

bool RowReader::is_null(int index) const { return sqlite3_column_type(statement_, index) == SQLITE_NULL; }

// Checks the stored type before any conversion. After a failure it refuses every column, so text()
// on an integer column records "Integer" and later mismatches do not replace that error.
bool RowReader::expect(int index, int storage_type) {
  if (failure_) return false;
  const int actual = sqlite3_column_type(statement_, index);
  if (actual == storage_type) return true;
  failure_ = AppError::database(fmt::format("Invalid column type {} at index: {}, name: {}", storage_type_name(actual),
                                            index, sqlite3_column_name(statement_, index)));
  return false;
}

std::string RowReader::text(int index) {
  if (!expect(index, SQLITE_TEXT)) return {};
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
  // The length is asked for after the text, so it matches the UTF-8 form, and text with embedded
  // NULs is kept whole.
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)));
}

std::optional<std::string> RowReader::optional_text(int index) {
  if (is_null(index)) return std::nullopt;
  return text(index);
}

std::int64_t RowReader::int64(int index) {
  if (!expect(index, SQLITE_INTEGER)) return 0;
  return sqlite3_column_int64(statement_, index);
}

std::optional<std::int64_t> RowReader::optional_int64(int index) {
  if (is_null(index)) return std::nullopt;
  return int64(index);
}

// 2147483647 passes, while 2147483648 records a failure and yields 0. A 0 left by a failed int64()
// passes through with the earlier failure intact.
std::int32_t RowReader::narrow(int index, std::int64_t value) {
  if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) {
    return static_cast<std::int32_t>(value);
  }
  if (!failure_) failure_ = AppError::database(fmt::format("Integer {} out of range at index {}", value, index));
  return 0;
}

std::int32_t RowReader::int32(int index) { return narrow(index, int64(index)); }

std::optional<std::int32_t> RowReader::optional_int32(int index) {
  if (is_null(index)) return std::nullopt;
  return int32(index);
}

double RowReader::real(int index) {
  // Integers are widened here because expect() would reject them; beyond 2^53 the double may be
  // rounded.
  if (!failure_ && sqlite3_column_type(statement_, index) == SQLITE_INTEGER) {
    return static_cast<double>(sqlite3_column_int64(statement_, index));
  }
  if (!expect(index, SQLITE_FLOAT)) return 0.0;
  return sqlite3_column_double(statement_, index);
}

std::optional<double> RowReader::optional_real(int index) {
  if (is_null(index)) return std::nullopt;
  return real(index);
}

Result<void> RowReader::status() const {
  if (failure_) return error::fail(*failure_);
  return {};
}

Result<Transaction> Transaction::begin(Connection& conn) {
  // DEFERRED takes no lock until the first read or write, so a busy database may show up only
  // then. BEGIN fails if a transaction is already open.
  if (auto begun = conn.execute_batch("BEGIN DEFERRED"); !begun) return error::fail(begun.error());
  return Transaction(conn);
}

Transaction::~Transaction() {
  // The pointer is null after a move or commit(). SQLite may also have rolled back by itself after
  // some errors, and then a ROLLBACK would fail.
  if (conn_ != nullptr && conn_->in_transaction()) {
    support::drop_result(conn_->execute_batch("ROLLBACK"),
                         "the failure that led here is the one reported; a failing rollback adds nothing");
  }
}

Result<void> Transaction::commit() {
  // Clearing the pointer first leaves the destructor nothing to do; commit() may therefore be
  // called only once.
  Connection* conn = std::exchange(conn_, nullptr);
  auto committed = conn->execute_batch("COMMIT");
  // A busy COMMIT, for example, leaves the transaction open; rolling back makes the connection
  // usable for the next BEGIN.
  if (!committed && conn->in_transaction()) {
    support::drop_result(conn->execute_batch("ROLLBACK"), "the failed commit is the one reported");
  }
  return committed;
}

}  // namespace tessellar::db
