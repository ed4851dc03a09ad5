/*
 * Checks that replacing a file either puts the whole new content in place or leaves the old target
 * as it was, with no temporary file left beside it. Each test works in its own temporary folder,
 * and failures are told apart by the step recorded in the error.
 */
#include "support/atomic_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::support {
namespace {

namespace fs = std::filesystem;
using testing::folder_entries;
using testing::read_file;

TEST(AtomicFile, CreatesAndReplacesTheTargetLeavingNoTemporaryFile) {
  const auto folder = testing::make_temp_dir("atomic");
  const auto target = folder / "settings.json";
  ASSERT_TRUE(replace_file_atomically(target, "first").has_value());
  // The explicit length keeps the embedded null: three bytes, the null and three more make 7,
  // where a plain literal would stop at "sec".
  ASSERT_TRUE(replace_file_atomically(target, std::string("sec\0ond", 7)).has_value());
  EXPECT_EQ(read_file(target), std::string("sec\0ond", 7));
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFile, GivesTheNewFileTheRequestedMode) {
  const auto target = testing::make_temp_dir("atomic") / "private";
  ASSERT_TRUE(replace_file_atomically(target, "x", 0600).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailedRenameKeepsTheOldTargetAndRemovesTheTemporaryFile) {
  const auto folder = testing::make_temp_dir("atomic");
  const auto target = folder / "busy";
  fs::create_directories(target / "child");  // a non-empty folder cannot be replaced by a file

  const auto result = replace_file_atomically(target, "new");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().step, AtomicWriteStep::Rename);
  EXPECT_TRUE(fs::is_directory(target / "child"));
  // A failure at the rename step comes after the temporary file was made, so this listing shows it
  // was removed.
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"busy"});
}

TEST(AtomicFile, MissingFolderFailsWithTheSystemText) {
  const auto target = testing::make_temp_dir("atomic") / "missing" / "file";
  const auto result = replace_file_atomically(target, "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().step, AtomicWriteStep::CreateTemporary);
  EXPECT_EQ(result.error().error.message(), "No such file or directory");
}

}  // namespace
}  // namespace tessellar::support
