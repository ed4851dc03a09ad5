#include "support/file_write.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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

// Only a link this user made to a folder this user owns is followed: not a link to a file, to
// nothing, or to another user's folder (nor a link another user made).
TEST(CreateFolderOrOwnLink, FollowsOnlyTheUsersOwnLinkToTheUsersOwnFolder) {
  namespace fs = std::filesystem;
  const auto dir = testing::make_temp_dir("links");
  fs::create_directories(dir / "mine");
  fs::create_directories(dir / "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  testing::write_file(dir / "file", "x");
  struct Case {
    const char* name;
    fs::path target;
    bool followed;
  };
  const Case cases[] = {
      {"to the user's folder", dir / "mine", true},
      {"to another user's folder", dir / "theirs", false},
      {"to a file", dir / "file", false},
      {"to nothing", dir / "gone", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto link = dir / (std::string("link ") + c.name);
    fs::create_symlink(c.target, link);
    EXPECT_EQ(is_own_link_to_own_folder(link), c.followed);
    EXPECT_EQ(create_folder_or_own_link(link) == std::error_code(), c.followed);
  }
  const auto made_by_another = dir / "link made by another user";
  fs::create_symlink(dir / "mine", made_by_another);
  ASSERT_EQ(::lchown(made_by_another.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(is_own_link_to_own_folder(made_by_another));
  EXPECT_FALSE(is_own_link_to_own_folder(dir / "mine")) << "a folder is no link";
  EXPECT_EQ(create_folder_or_own_link(dir / "new" / "envs"), std::error_code());
  EXPECT_TRUE(fs::is_directory(dir / "new" / "envs"));
}

}  // namespace
}  // namespace tessellar::support
