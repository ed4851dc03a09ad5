/*
 * Checks the export of the log folder to a zip under Downloads, and the command that opens the
 * folder. The fixture collects log lines in records_ and runs the export with a fixed clock and an
 * opener that only records its calls. Tests lay out files below log_dir_, call export_now, then
 * read the archive back and compare it with the answer, the log and the recorded reveals. Folder
 * and read errors fail the export, while a failed reveal does not.
 */
#include "commands/log_export.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "logs/log_files.hpp"
#include "logs/logger.hpp"
#include "support_lib/temp_home.hpp"
#include "support_lib/zip_archive.hpp"

namespace tessellar::commands {
namespace {

using namespace tessellar::logs;

namespace fs = std::filesystem;
using error::AppError;
using error::ErrorKind;
using error::Result;
using testing::read_archive;

// The fixed clock's time in seconds since the Unix epoch; it makes the archive name predictable,
// here Tessellar-logs-1767225600.zip.
constexpr std::int64_t kNow = 1767225600;

struct Entry {
  std::string name;
  std::string content;
};

void write_file(const fs::path& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

// Records what the shell was asked to open or reveal; fails when told to.
struct RecordingOpener {
  std::vector<fs::path> opened;
  std::vector<fs::path> revealed;
  // When set, the call is still recorded and then fails with this text, so a test can tell a
  // refused call from one that was not made.
  std::optional<std::string> open_failure;
  std::optional<std::string> reveal_failure;

  // The callbacks hold a pointer to this recorder, so it must stay alive and in place as long as
  // the returned opener is used.
  shell::Opener opener() {
    shell::Opener recording;
    recording.open_path = [this](const fs::path& path) -> Result<void> {
      opened.push_back(path);
      if (open_failure) return error::fail(AppError::other(*open_failure));
      return {};
    };
    recording.reveal_item = [this](const fs::path& path, const shell::Opener::RevealDone& done) {
      revealed.push_back(path);
      // The result goes to the callback before this returns, so a test can look for the reveal's
      // log record right after the export.
      done(reveal_failure ? Result<void>(error::fail(AppError::other(*reveal_failure))) : Result<void>());
    };
    return recording;
  }
};

class LogExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink appends to this fixture's records_, so TearDown must uninstall the logger before
    // the fixture is destroyed.
    install_logger({Sink{[this](Level, std::string_view line) { records_.emplace_back(line); }, {}}});
  }
  void TearDown() override { uninstall_logger(); }

  Result<std::string> export_now() {
    return export_logs_zip(shell_.opener(),
                           [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); });
  }

  fs::path archive_path() const {
    return testing::test_home() / "Downloads" / fmt::format("Tessellar-logs-{}.zip", kNow);
  }

  const fs::path log_dir_ = app_log_dir();
  RecordingOpener shell_;
  std::vector<std::string> records_;
};

// Covers what counts as a file to pack: hidden files and links to regular files do, sub-folders
// and their contents do not. The link is stored under its own name with its target's content.
TEST_F(LogExportTest, PacksEveryRegularFileInByteOrderWithTheFixedStamp) {
  fs::create_directories(log_dir_ / "sub-folder");
  write_file(log_dir_ / "sub-folder" / "nested.log", "not packed");
  const std::vector<Entry> files = {
      {"tessellar_app_1767000000.log", "rotated\n"},
      {"tessellar_app.log", std::string(100'000, 'z')},
      {"crash-1767100000.log", "crash\n"},
      {".DS_Store", "hidden"},
      {"bad\xff.log", "invalid name"},
  };
  for (const auto& f : files) write_file(log_dir_ / f.name, f.content);
  const auto outside = testing::make_temp_dir("elsewhere") / "target.txt";
  write_file(outside, "through a link");
  fs::create_symlink(outside, log_dir_ / "link.log");

  const auto answer = export_now();

  ASSERT_TRUE(answer) << error::display_text(answer.error());
  EXPECT_EQ(*answer, archive_path().string());
  EXPECT_EQ(shell_.revealed, std::vector<fs::path>{archive_path()});
  ASSERT_FALSE(records_.empty());
  EXPECT_TRUE(records_.back().ends_with("[app][INFO] 日志已导出: " + *answer)) << records_.back();

  // Byte order puts "." (0x2E) before "_" (0x5F), so tessellar_app.log precedes the rotated file.
  // The byte 0xFF is not valid UTF-8 and turns into U+FFFD, stored as EF BF BD.
  const std::vector<Entry> expected = {
      {".DS_Store", "hidden"},
      {"bad\xEF\xBF\xBD.log", "invalid name"},
      {"crash-1767100000.log", "crash\n"},
      {"link.log", "through a link"},
      {"tessellar_app.log", std::string(100'000, 'z')},
      {"tessellar_app_1767000000.log", "rotated\n"},
  };
  const auto entries = read_archive(archive_path());
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].content, expected[i].content) << expected[i].name;
    EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE) << expected[i].name;
    // No extended time stamp: the only time is the MS-DOS one, which libzip reads as local time.
    EXPECT_EQ(entries[i].extra_fields, 0) << expected[i].name;
    // An MS-DOS stamp carries no time zone. Converting back with localtime_r undoes the reader's
    // local-time conversion, so the check gives the same fields in whatever zone the test runs.
    // tm_year counts from 1900 and tm_mon from 0.
    std::tm local{};
    localtime_r(&entries[i].mtime, &local);
    EXPECT_EQ(fmt::format("{}-{}-{} {}:{}:{}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec),
              "1980-1-1 0:0:0")
        << expected[i].name;
  }
  // The export leaves the log folder as it was.
  EXPECT_FALSE(fs::exists(log_dir_ / "README.txt"));
}

TEST_F(LogExportTest, AFolderWithoutFilesGivesTheReadmeEntryAlone) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& log_dir);
  };
  const Case cases[] = {
      {"missing folder", [](const fs::path& dir) { fs::remove_all(dir); }},
      {"only sub-folders", [](const fs::path& dir) { fs::create_directories(dir / "old"); }},
  };
  // Both rounds write to the same archive name, so the second also shows that an archive left by
  // an earlier export does not add to the entries.
  for (const auto& c : cases) {
    c.prepare(log_dir_);

    const auto answer = export_now();

    ASSERT_TRUE(answer) << c.name;
    // In the first round the folder was missing, so the export itself has to create it.
    EXPECT_TRUE(fs::is_directory(log_dir_)) << c.name;
    const auto entries = read_archive(archive_path());
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(entries[0].name, "README.txt");
    EXPECT_EQ(entries[0].content, "Tessellar logs directory is empty.\n");
    // 34 characters of text plus the line break.
    EXPECT_EQ(entries[0].content.size(), 35u);
  }
}

TEST_F(LogExportTest, AnUnreadableFileFailsWithIoAndLeavesThePartialArchive) {
  fs::create_directories(log_dir_);
  write_file(log_dir_ / "a.log", "kept");
  // A regular file whose first read fails, whoever runs the test (root reads past permissions).
  fs::create_symlink("/proc/self/mem", log_dir_ / "b.log");

  const auto answer = export_now();

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::Io);
  EXPECT_EQ(answer.error().detail, std::make_error_code(std::errc::io_error).message());
  EXPECT_TRUE(shell_.revealed.empty());
  // a.log sorts before b.log, so it is already packed when the read of b.log fails. The archive is
  // still closed properly and can be opened.
  const auto entries = read_archive(archive_path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "a.log");
  EXPECT_EQ(entries[0].content, "kept");
}

// The reveal comes after the archive is written, so its failure costs the user nothing but the
// file manager window: the answer is still the path and the log gets a warning.
TEST_F(LogExportTest, AFailedRevealIsOnlyLoggedAndTheArchiveIsComplete) {
  fs::create_directories(log_dir_);
  write_file(log_dir_ / "tessellar_app.log", "line\n");
  shell_.reveal_failure = "no file manager";

  const auto answer = export_now();

  ASSERT_TRUE(answer) << error::display_text(answer.error());
  EXPECT_EQ(*answer, archive_path().string());
  ASSERT_FALSE(records_.empty());
  EXPECT_TRUE(records_.back().ends_with("[app][WARN] 日志已导出，但无法在文件管理器中定位: no file manager"))
      << records_.back();
  const auto entries = read_archive(archive_path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].content, "line\n");
}

TEST_F(LogExportTest, FoldersThatCannotBeCreatedFailWithIo) {
  struct Case {
    const char* name;
    fs::path blocker;
  };
  for (const auto& c :
       {Case{"log folder", log_dir_.parent_path()}, Case{"downloads folder", testing::test_home() / "Downloads"}}) {
    // Both places are cleared each round so that the one blocker is the sole cause of failure. For
    // the log folder the file stands in for its parent, for downloads it takes the folder's own
    // place; both end in "not a directory".
    fs::remove_all(log_dir_.parent_path());
    fs::remove_all(testing::test_home() / "Downloads");
    write_file(c.blocker, "a file where a folder belongs");

    const auto answer = export_now();

    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().kind, ErrorKind::Io) << c.name;
    EXPECT_EQ(answer.error().detail, std::make_error_code(std::errc::not_a_directory).message()) << c.name;
  }
}

TEST_F(LogExportTest, WithoutHomeTheArchiveGoesBelowTheCurrentFolder) {
  const auto cwd = fs::current_path();
  const char* home = std::getenv("HOME");
  // Copied because the pointer from getenv may no longer be valid once HOME is unset.
  const std::string saved_home = home;
  fs::current_path(testing::make_temp_dir("cwd"));
  ::unsetenv("HOME");

  const auto answer = export_now();
  // Looked up while the temporary folder is still current, since the path is relative. The
  // assertions wait until HOME and the current folder are restored, because a failing ASSERT
  // leaves the test at once.
  const bool archive_written = fs::exists(fmt::format("Downloads/Tessellar-logs-{}.zip", kNow));

  ::setenv("HOME", saved_home.c_str(), 1);
  fs::current_path(cwd);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, fmt::format("./Downloads/Tessellar-logs-{}.zip", kNow));
  EXPECT_TRUE(archive_written);
}

struct OpenCase {
  const char* name;
  std::optional<std::string> open_failure;
  // Puts a regular file where the log folder's parent belongs, so that the folder cannot be
  // created.
  bool block_folder;
  std::optional<std::string> expected_error;
};

TEST(OpenLogDirectory, CreatesAndOpensTheFolderOrNamesTheFailure) {
  const std::vector<OpenCase> cases = {
      {"opened", std::nullopt, false, std::nullopt},
      {"opener refuses", "no handler", false, "无法打开日志目录: no handler"},
      {"folder cannot be created", std::nullopt, true,
       "网络连接或文件读写未能完成。详情: " + std::make_error_code(std::errc::not_a_directory).message()},
  };
  for (const auto& c : cases) {
    fs::remove_all(app_log_dir().parent_path());
    if (c.block_folder) write_file(app_log_dir().parent_path(), "");
    RecordingOpener shell;
    shell.open_failure = c.open_failure;

    const auto answer = open_log_directory(shell.opener());

    if (c.expected_error) {
      ASSERT_FALSE(answer) << c.name;
      // The opener's refusal gets a prefix naming the log folder, while a folder error keeps its
      // I/O kind and so shows the general I/O sentence followed by the system's detail.
      EXPECT_EQ(error::display_text(answer.error()), *c.expected_error) << c.name;
    } else {
      ASSERT_TRUE(answer) << c.name;
      EXPECT_EQ(*answer, app_log_dir().string());
      EXPECT_TRUE(fs::is_directory(app_log_dir()));
    }
    // The folder is created before the opener is called: with a blocked folder the opener sees
    // nothing, and a refusing one has still been asked once.
    EXPECT_EQ(shell.opened.size(), c.block_folder ? 0u : 1u) << c.name;
  }
}

}  // namespace
}  // namespace tessellar::commands
