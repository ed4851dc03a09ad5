#include "support/file_read.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::support {
namespace {

TEST(ReadWholeFile, ReadsEveryByteAcrossChunksOrAnswersTheSystemError) {
  const auto folder = testing::make_temp_dir("read");
  // Longer than one read chunk, with NUL bytes and no final line break.
  std::string content(200'000, 'a');
  content[70'000] = '\0';
  content.back() = 'z';
  testing::write_file(folder / "big", content);

  const auto read = read_whole_file(folder / "big");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, content);

  const auto missing = read_whole_file(folder / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  const auto folder_itself = read_whole_file(folder);
  ASSERT_FALSE(folder_itself.has_value());
  EXPECT_EQ(folder_itself.error(), std::errc::is_a_directory);

  // A FIFO without a writer would block the reader for ever: it is refused at once.
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  const auto fifo = read_whole_file(folder / "fifo");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error(), not_a_regular_file());
  EXPECT_EQ(fifo.error().message(), "not a regular file");
}

TEST(ReadFilePrefix, StopsAtTheBoundAcrossChunks) {
  const auto folder = testing::make_temp_dir("read");
  const std::string content(150'000, 'b');
  testing::write_file(folder / "big", content);
  for (const std::size_t bound :
       {std::size_t{0}, std::size_t{1}, std::size_t{65'537}, content.size(), content.size() + 1}) {
    const auto read = read_file_prefix(folder / "big", bound);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->size(), std::min(bound, content.size())) << bound;
  }
}

}  // namespace
}  // namespace tessellar::support
