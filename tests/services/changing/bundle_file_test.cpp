/*
 * Checks where a bundle text ends up on disk: at an explicit path, or under a free name in the
 * downloads folder when no path is given. The fixture's write helper passes each request to
 * resolve_and_write_bundle together with a headless shell, whose recorded opener calls show which
 * files were revealed afterwards. Successful writes are judged by the returned path and the file,
 * refused ones by the error text and by what is left in the folder. Some tests change files or
 * environment values below the shared test home, so the downloads folder is cleared before each
 * one.
 */
#include "services/changing/bundle_file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "shell/headless/headless_shell.hpp"
#include "support_lib/failing_rename.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::changing {
namespace {

namespace fs = std::filesystem;
using shell::headless::OpenerAction;

class BundlePlacement : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so downloads_ already holds its path although
  // it is declared further down. A bundle.vqn left by an earlier test would shift the numbers that
  // later tests expect.
  BundlePlacement() { fs::remove_all(downloads_); }

  // The target holds views of the arguments rather than copies, so the caller's strings must
  // outlive the call.
  error::Result<std::string> write(std::string_view text, std::optional<std::string_view> output_path,
                                   bool save_to_downloads = true, std::string_view extension = "vqn") {
    const BundleTarget target{.default_file_name = fmt::format("bundle.{}", extension),
                              .output_path = output_path,
                              .save_to_downloads = save_to_downloads,
                              .extension = extension};
    return resolve_and_write_bundle(text, target, shell_.opener());
  }

  // Keeps the order of the calls and drops other opener actions, so an empty result means no file
  // was revealed.
  std::vector<fs::path> revealed() const {
    std::vector<fs::path> paths;
    for (const auto& call : shell_.opener_calls()) {
      if (call.action == OpenerAction::RevealItem) paths.push_back(call.path);
    }
    return paths;
  }

  const fs::path downloads_ = testing::test_home() / "Downloads";
  shell::headless::HeadlessShell shell_;
};

TEST_F(BundlePlacement, AnExplicitPathGetsTheBundleExtension) {
  const auto folder = testing::make_temp_dir("explicit");
  // A foreign extension is replaced, and a matching one is kept in its own case. A trailing dot
  // counts as an empty extension. The name ".vqn" has no extension in std::filesystem terms, so it
  // becomes ".vqn.vqn". The dot in the folder a.b plays no part, and missing parent folders are
  // created.
  const std::pair<std::string, std::string> cases[] = {
      {"backup", "backup.vqn"},          {"backup.json", "backup.vqn"}, {"backup.VQN", "backup.VQN"},
      {"a.b/backup.", "a.b/backup.vqn"}, {".vqn", ".vqn.vqn"},          {"deep/er/backup.vqn", "deep/er/backup.vqn"},
  };
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given);
    // The formatted path is a temporary that lives until the end of this statement, so the view of
    // it stays valid throughout the write. The spaces and tab around it must be trimmed.
    const auto written = write("bundle text", fmt::format("  {}/{}\t", folder.string(), given));
    ASSERT_TRUE(written) << written.error().detail;
    EXPECT_EQ(*written, (folder / expected).string());
    EXPECT_EQ(testing::read_file(folder / expected), "bundle text");
  }
  // No partial file is left, and nothing went to Downloads.
  EXPECT_EQ(testing::folder_entries(folder),
            (std::vector<std::string>{".vqn.vqn", "a.b", "backup.VQN", "backup.vqn", "deep"}));
  EXPECT_FALSE(fs::exists(downloads_));
  // Six reveals but five entries in the folder: "backup" and "backup.json" both land on
  // backup.vqn, the second write replacing the first.
  EXPECT_EQ(revealed().size(), std::size(cases));
}

TEST_F(BundlePlacement, AnExplicitPathWinsOverTheDownloadsSwitchAndReplacesTheTarget) {
  const auto target = testing::make_temp_dir("replace") / "backup.vqs";
  testing::write_file(target, "old bundle");
  // An empty text is still written, so the old content gives way to a file of zero bytes.
  const auto written = write("", target.string(), false, "vqs");
  ASSERT_TRUE(written) << written.error().detail;
  EXPECT_EQ(*written, target.string());
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(revealed(), std::vector<fs::path>{target});
}

TEST_F(BundlePlacement, AFailedRenameKeepsTheExistingTargetAndRemovesThePartialFile) {
  const auto folder = testing::make_temp_dir("kept");
  const auto target = folder / "backup.vqn";
  testing::write_file(target, "previous bundle");
  // Held in a named variable so that it is alive during the write below. The EIO given here is the
  // "Input/output error" in the expected text.
  const testing::FailingRename failing(target, EIO);
  const auto written = write("new bundle", target.string());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, error::ErrorKind::Io);
  EXPECT_EQ(written.error().detail,
            fmt::format("提交导出包失败 {0}.partial → {0}: Input/output error", target.string()));
  EXPECT_EQ(testing::read_file(target), "previous bundle");
  EXPECT_EQ(testing::folder_entries(folder), std::vector<std::string>{"backup.vqn"});
  EXPECT_TRUE(revealed().empty());
}

TEST_F(BundlePlacement, DownloadsGetsTheFirstFreeNumberedName) {
  fs::create_directories(downloads_);
  for (const auto* taken : {"bundle.vqn", "bundle-2.vqn"}) testing::write_file(downloads_ / taken, "taken");
  // A folder occupies a name just as a file does. The first write takes 3, the second finds 3 and
  // 4 in use and takes 5.
  fs::create_directories(downloads_ / "bundle-4.vqn");
  const auto written = write("third", std::nullopt);
  ASSERT_TRUE(written) << written.error().detail;
  EXPECT_EQ(*written, (downloads_ / "bundle-3.vqn").string());
  EXPECT_EQ(testing::read_file(downloads_ / "bundle-3.vqn"), "third");
  // A blank path counts as none.
  const auto next = write("fifth", "   ");
  ASSERT_TRUE(next) << next.error().detail;
  EXPECT_EQ(*next, (downloads_ / "bundle-5.vqn").string());
}

TEST_F(BundlePlacement, DownloadsIsTheDesktopsLocalisedDownloadFolderWithTheSameNumbering) {
  // The value contains the literal text $HOME, so the expected paths require it to be expanded to
  // the test home.
  testing::write_file(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs",
                      "XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
  const fs::path localised = testing::test_home() / "下载";
  for (const auto* expected : {"bundle.vqn", "bundle-2.vqn"}) {
    const auto written = write("bundle text", std::nullopt);
    ASSERT_TRUE(written) << written.error().detail;
    EXPECT_EQ(*written, (localised / expected).string());
  }
  EXPECT_EQ(revealed(), (std::vector<fs::path>{localised / "bundle.vqn", localised / "bundle-2.vqn"}));
  EXPECT_FALSE(fs::exists(downloads_)) << "no second, English folder";
}

TEST_F(BundlePlacement, DownloadsWithEveryNumberTakenUsesTheUnixSeconds) {
  fs::create_directories(downloads_);
  testing::write_file(downloads_ / "bundle.vqn", "taken");
  // Together with the plain name this occupies 999 names, up to bundle-999.vqn, which leaves the
  // time-based name as the way out.
  for (int n = 2; n <= 999; ++n) testing::write_file(downloads_ / fmt::format("bundle-{}.vqn", n), "taken");
  const auto before = std::time(nullptr);
  const auto written = write("late", std::nullopt);
  ASSERT_TRUE(written) << written.error().detail;
  const auto name = fs::path(*written).filename().string();
  ASSERT_TRUE(name.starts_with("bundle-") && name.ends_with(".vqn")) << name;
  // The offset 7 skips "bundle-", and stoll stops at the dot before the extension. The clock was
  // read before the write, so the number may equal it or be later.
  EXPECT_GE(std::stoll(name.substr(7)), before);
}

TEST_F(BundlePlacement, WithoutHomeTheDownloadsFolderIsBelowTheWorkingFolder) {
  const auto working = testing::make_temp_dir("cwd");
  const auto previous = fs::current_path();
  // Copied into a string because the pointer from getenv may not survive the unsetenv below.
  const std::string home = std::getenv("HOME");
  fs::current_path(working);
  ::unsetenv("HOME");
  const auto written = write("homeless", std::nullopt);
  ::setenv("HOME", home.c_str(), 1);
  // The variable and the working folder are restored before the first ASSERT. A failure returns
  // from the test at once, and later tests would otherwise run without HOME and in the wrong
  // folder.
  fs::current_path(previous);
  ASSERT_TRUE(written) << written.error().detail;
  EXPECT_EQ(*written, "./Downloads/bundle.vqn");
  EXPECT_EQ(testing::read_file(working / "Downloads" / "bundle.vqn"), "homeless");
}

TEST_F(BundlePlacement, RefusalsNameTheStepThatFailed) {
  const auto folder = testing::make_temp_dir("refusals");
  testing::write_file(folder / "file", "x");
  // A folder with the partial file's name makes opening that file fail, which gives the third
  // refusal below. The plain file above blocks folder creation in the same manner for the second.
  fs::create_directories(folder / "busy.vqn.partial");

  const auto no_target = write("x", std::nullopt, false);
  ASSERT_FALSE(no_target);
  EXPECT_EQ(no_target.error().kind, error::ErrorKind::Other);
  EXPECT_EQ(no_target.error().detail, "未指定 outputPath，且未启用 saveToDownloads");

  const auto no_folder = write("x", (folder / "file" / "backup").string());
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind, error::ErrorKind::Io);
  EXPECT_EQ(no_folder.error().detail, fmt::format("无法创建导出目录 {}: Not a directory", (folder / "file").string()));

  const auto no_partial = write("x", (folder / "busy").string());
  ASSERT_FALSE(no_partial);
  EXPECT_EQ(no_partial.error().detail,
            fmt::format("创建临时导出包失败 {}: Is a directory", (folder / "busy.vqn.partial").string()));
  EXPECT_FALSE(fs::exists(downloads_));
}

}  // namespace
}  // namespace tessellar::changing
