/*
 * Tests that install_archive unpacks a gzip tar holding exactly one regular file over the
 * installed program, and that any refused archive changes nothing. Each test starts from a fresh
 * folder with an old program in it, passes archive bytes built in memory, then looks at both the
 * program's contents and the folder's listing. The listing matters because a leftover temporary
 * file would not show in the contents.
 */
#include "shell/updater/update_archive.hpp"

#include <sys/stat.h>

#include <vector>

#include <gtest/gtest.h>

#include "support_lib/files.hpp"
#include "support_lib/tar_archive.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::updater {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;
using Kind = TarEntry::Kind;

// The limit on unpacked bytes, kept small so that a file of 1025 bytes is already one too many.
constexpr std::uint64_t kLimit = 1024;

class UpdateArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::make_temp_dir("install");
    target_ = folder_ / "tessellar-studio";
    testing::write_file(target_, "old program");
    // Mode 0750 is set explicitly, so a replacement that took its mode from the archive or from
    // the process defaults could be told apart from one that kept the target's.
    fs::permissions(target_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  fs::perms mode() const { return fs::status(target_).permissions(); }

  fs::path folder_;
  fs::path target_;
};

TEST_F(UpdateArchive, TheOneFileReplacesTheTargetWithTheTargetsMode) {
  const std::string program = "#!/bin/sh\necho new\n";
  auto installed = install_archive(testing::gzip_tar({{"bin/tessellar-studio", program}}), target_, kLimit);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(testing::read_file(target_), program);
  // The new file must take over the mode set in SetUp; without the execute bits the updated
  // program could not be started.
  EXPECT_EQ(mode(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(testing::folder_entries(folder_), std::vector<std::string>{"tessellar-studio"});
}

TEST_F(UpdateArchive, AnythingButOneSafeRegularFileLeavesTheTargetAsItWas) {
  const std::string big(kLimit + 1, 'x');
  struct Case {
    const char* name;
    std::string archive;
    std::string expected;
  };
  // The expected texts also fix which check speaks first. The folder row holds two entries, yet it
  // is refused for its first one, "app/", before the count matters. A path is refused for any
  // parent step, at the start or further inside, and for being absolute.
  const std::vector<Case> cases = {
      {"two files", testing::gzip_tar({{"a", "1"}, {"b", "2"}}), "the update archive holds more than one entry"},
      {"a folder and its file", testing::gzip_tar({{"app", "", Kind::Directory}, {"app/a", "1"}}),
       "the update archive's entry \"app/\" is not a regular file"},
      {"a symbolic link", testing::gzip_tar({{"a", "/bin/sh", Kind::Symlink}}),
       "the update archive's entry \"a\" is a link"},
      {"a hard link", testing::gzip_tar({{"a", "/etc/passwd", Kind::Hardlink}}),
       "the update archive's entry \"a\" is a link"},
      {"a parent step", testing::gzip_tar({{"../a", "1"}}), "the update archive's entry \"../a\" has an unsafe path"},
      {"a parent step inside", testing::gzip_tar({{"x/../../a", "1"}}),
       "the update archive's entry \"x/../../a\" has an unsafe path"},
      {"an absolute path", testing::gzip_tar({{"/tmp/a", "1"}}),
       "the update archive's entry \"/tmp/a\" has an unsafe path"},
      {"no entry", testing::gzip_tar({}), "the update archive holds no file"},
      {"a file over the limit", testing::gzip_tar({{"a", big}}), "the unpacked update is larger than 1024 bytes"},
  };
  for (const auto& c : cases) {
    auto installed = install_archive(c.archive, target_, kLimit);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), c.expected) << c.name;
    // Checked after every row, since all rows share one target: a row that damaged it would
    // otherwise spoil the ones after it.
    EXPECT_EQ(testing::read_file(target_), "old program") << c.name;
    EXPECT_EQ(testing::folder_entries(folder_), std::vector<std::string>{"tessellar-studio"}) << c.name;
  }
}

TEST_F(UpdateArchive, BytesThatAreNoGzipTarAreRefused) {
  const std::string archive = testing::gzip_tar({{"a", std::string(200, 'y')}});
  // The second input is a real archive cut in half, so it begins with a valid gzip header and
  // fails only when the data ends too early.
  for (const std::string& bytes : {std::string("plain text, not an archive"), archive.substr(0, archive.size() / 2)}) {
    auto installed = install_archive(bytes, target_, kLimit);
    ASSERT_FALSE(installed);
    // Only the common start of the message is compared, which leaves room for the two inputs to
    // fail with different details.
    EXPECT_TRUE(installed.error().starts_with("the update ")) << installed.error();
    EXPECT_EQ(testing::read_file(target_), "old program");
    EXPECT_EQ(testing::folder_entries(folder_), std::vector<std::string>{"tessellar-studio"});
  }
}

}  // namespace
}  // namespace tessellar::updater
