/*
 * Runs the connection and statement wrappers against real SQLite databases, covering binding and
 * reading values and the change stamp a connection reports for its file. The stamp tests read a
 * stamp, run SQL through the same or another connection, then read it again; only equality counts,
 * not the stamp's value. Rows are checked beside the stamps, so a stamp that moved can be told
 * apart from data that changed.
 */
#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include "db/sqlite_probe.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::db {
namespace {

TEST(Statement, BindAllFillsTheParametersInOrderFromTheFirst) {
  auto conn = testing::open_raw(testing::fresh_db_path());
  auto statement = conn.prepare("SELECT ?1, ?2, ?3, ?4, ?5, ?6");
  ASSERT_TRUE(statement.has_value());
  const std::optional<std::string> none;
  const std::optional<std::int32_t> code = -3;
  // Parameters count from 1 but result columns from 0, so the empty optional bound to ?4 is read
  // back at index 3. It must arrive as NULL, while the filled optional arrives as plain -3 at
  // index 5.
  statement->bind_all(std::int64_t{7}, 1.5, std::string("text"), none, true, code);

  const auto row_read = statement->step();
  ASSERT_TRUE(row_read.has_value() && *row_read);
  RowReader row(*statement);
  EXPECT_EQ(row.int64(0), 7);
  EXPECT_EQ(row.real(1), 1.5);
  EXPECT_EQ(row.text(2), "text");
  EXPECT_EQ(row.optional_text(3), std::nullopt);
  EXPECT_TRUE(row.flag(4));
  EXPECT_EQ(row.int32(5), -3);
  EXPECT_TRUE(row.status().has_value());
}

// Every committed change to a file's rows, by any connection of this process however it named the
// file, gives the file a new stamp that all its connections see; reads, and statements inside a
// transaction not yet committed, leave it.
TEST(ConnectionChangeStamp, EveryCommittedChangeRenewsTheStampOfItsFileAlone) {
  struct Case {
    const char* change;
    std::string_view sql;
  };
  // The DELETE without WHERE is a case of its own because SQLite can then empty the table in one
  // step, without visiting each row or calling an update hook.
  const Case cases[] = {
      {"insert", "INSERT INTO rows VALUES (3)"},
      {"update", "UPDATE rows SET value = 9 WHERE value = 1"},
      {"delete of one row", "DELETE FROM rows WHERE value = 2"},
      {"delete of every row", "DELETE FROM rows"},
      {"insert inside a transaction", "BEGIN; INSERT INTO rows VALUES (4); COMMIT"},
  };
  const auto folder = tessellar::testing::make_temp_dir("stamps");
  auto reader = testing::open_raw(folder / "tessellar.db");
  auto elsewhere = testing::open_raw(folder / "other.db");
  testing::exec(reader, "CREATE TABLE rows (value INTEGER)");
  testing::exec(elsewhere, "CREATE TABLE rows (value INTEGER)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    // The extra "." spells the reader's file differently, so stamps kept by the unnormalised path
    // text would fail here.
    auto writer = testing::open_raw(folder / "." / "tessellar.db");
    // Puts rows 1 and 2 back whatever the previous case left, so the update and deletes have
    // something to match. This commits changes too, so `before` must be read after it.
    testing::exec(writer, "DELETE FROM rows; INSERT INTO rows VALUES (1), (2)");
    const auto before = reader.change_stamp();
    const auto other = elsewhere.change_stamp();
    ASSERT_TRUE(before && other);
    EXPECT_NE(before, other);
    EXPECT_EQ(testing::scalar(writer, "SELECT COUNT(*) FROM rows"), "2");
    EXPECT_EQ(reader.change_stamp(), before) << "a read";

    testing::exec(writer, c.sql);
    EXPECT_NE(reader.change_stamp(), before);
    EXPECT_EQ(writer.change_stamp(), reader.change_stamp());
    EXPECT_EQ(elsewhere.change_stamp(), other);
  }
}

TEST(ConnectionChangeStamp, AChangeCountsOnceItsTransactionEnds) {
  auto conn = testing::open_raw(testing::fresh_db_path());
  testing::exec(conn, "CREATE TABLE rows (value INTEGER)");
  const auto before = conn.change_stamp();
  {
    auto transaction = Transaction::begin(conn);
    ASSERT_TRUE(transaction.has_value());
    testing::exec(conn, "INSERT INTO rows VALUES (1)");
    EXPECT_EQ(conn.change_stamp(), before) << "not committed yet";
    ASSERT_TRUE(transaction->commit().has_value());
  }
  const auto committed = conn.change_stamp();
  EXPECT_NE(committed, before);
  // A rolled-back change counts too: a stamp renewed for nothing only costs its reader a read.
  {
    auto transaction = Transaction::begin(conn);
    ASSERT_TRUE(transaction.has_value());
    // Leaving the block without commit() undoes this insert: the count below is still 1, from the
    // first block.
    testing::exec(conn, "INSERT INTO rows VALUES (2)");
  }
  EXPECT_EQ(testing::scalar(conn, "SELECT COUNT(*) FROM rows"), "1");
  EXPECT_NE(conn.change_stamp(), committed);
}

TEST(ConnectionChangeStamp, ADatabaseInMemoryHasNone) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn.has_value());
  EXPECT_EQ(conn->change_stamp(), std::nullopt);
}

}  // namespace
}  // namespace tessellar::db
