#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include "db/sqlite_probe.hpp"

namespace tessellar::db {
namespace {

TEST(Statement, BindAllFillsTheParametersInOrderFromTheFirst) {
  auto conn = testing::open_raw(testing::fresh_db_path());
  auto statement = conn.prepare("SELECT ?1, ?2, ?3, ?4, ?5, ?6");
  ASSERT_TRUE(statement.has_value());
  const std::optional<std::string> none;
  const std::optional<std::int32_t> code = -3;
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

}  // namespace
}  // namespace tessellar::db
