#include "support/file_write.hpp"

#include <gtest/gtest.h>

#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::support {
namespace {

TEST(WriteWholeFile, CreatesOrTruncatesInPlaceOrAnswersTheSystemError) {
  const auto folder = testing::make_temp_dir("write");
  ASSERT_TRUE(write_whole_file(folder / "new", "first, longer content"));
  ASSERT_TRUE(write_whole_file(folder / "new", "second"));
  EXPECT_EQ(testing::read_file(folder / "new"), "second");

  const auto into_folder = write_whole_file(folder, "x");
  ASSERT_FALSE(into_folder.has_value());
  EXPECT_EQ(into_folder.error(), std::errc::is_a_directory);
  const auto missing_parent = write_whole_file(folder / "missing" / "file", "x");
  ASSERT_FALSE(missing_parent.has_value());
  EXPECT_EQ(missing_parent.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tessellar::support
