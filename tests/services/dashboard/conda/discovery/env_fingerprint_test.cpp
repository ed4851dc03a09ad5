/*
 * Checks the fingerprint read from a conda environment's folder: how many metadata files and
 * Python distribution records it has, the newest time in each group, and the length and hash of
 * its history. Each test builds an environment in a temporary folder, pins file times where the
 * result depends on them, and then calls read_fingerprint(). Times are set after the files are
 * written, because writing would replace them. The last test covers the two ways in which reading
 * can fail.
 */
#include "services/dashboard/conda/discovery/env_fingerprint.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support_lib/conda_fixtures.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// Sets access and modification time alike. AT_SYMLINK_NOFOLLOW makes a link take the time itself;
// without it, dating `link` would change the time of `history`. A failed ASSERT leaves only this
// helper, so the calling test runs on.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(EnvFingerprint, Fnv1a64Digest) {
  // Both digests come back below as history hashes: this one for an empty history, the next for
  // the content "abc".
  EXPECT_EQ(fnv1a64_hex(std::string_view("")), "cbf29ce484222325");
  EXPECT_EQ(fnv1a64_hex(std::string_view("abc")), "e71fa2190541574b");
}

TEST(EnvFingerprint, WhatCountsInConda_meta) {
  const auto prefix = testing::make_temp_dir("fp") / "env";
  testing::write_conda_env(prefix, {{"python", "3.11"}, {"numpy", "1.26"}, {"six", "1.16"}}, "abc");
  // The folder and the link must not count: three package records and `history` make 4. Both would
  // also spoil the newest time, since the folder was made just now and the link is dated
  // 1800000000.
  fs::create_directories(prefix / "conda-meta" / "folder");
  fs::create_symlink(prefix / "conda-meta" / "history", prefix / "conda-meta" / "link");
  // The newest time that counts. The 123456789 nanoseconds are cut to 123 milliseconds, which
  // gives 1700000000123.
  set_mtime(prefix / "conda-meta" / "python-3.11-0.json", 1700000000, 123456789);
  set_mtime(prefix / "conda-meta" / "history", 1600000000, 0);
  // The remaining records need old dates as well; with the time of their writing they would be
  // newer than the python record.
  set_mtime(prefix / "conda-meta" / "numpy-1.26-0.json", 1500000000, 0);
  set_mtime(prefix / "conda-meta" / "six-1.16-0.json", 1500000000, 0);
  set_mtime(prefix / "conda-meta" / "link", 1800000000, 0);

  const auto fingerprint = read_fingerprint(prefix);
  ASSERT_TRUE(fingerprint);
  EXPECT_EQ(fingerprint->meta_file_count, 4);
  EXPECT_EQ(fingerprint->meta_mtime_ms, 1700000000123);
  EXPECT_EQ(fingerprint->history_len, 3);
  EXPECT_EQ(fingerprint->history_hash, "e71fa2190541574b");
  EXPECT_EQ(fingerprint->pip_dist_count, 0);
}

TEST(EnvFingerprint, HistoryStates) {
  const auto root = testing::make_temp_dir("history");
  testing::write_conda_env(root / "none");
  testing::write_conda_env(root / "empty");
  testing::write_file(root / "empty" / "conda-meta" / "history", "");
  const auto none = read_fingerprint(root / "none");
  const auto empty = read_fingerprint(root / "empty");
  ASSERT_TRUE(none && empty);
  // A missing history is told apart from an empty one: length -1 with no hash, against length 0
  // with the hash of empty content.
  EXPECT_EQ(none->history_len, -1);
  EXPECT_EQ(none->history_hash, "");
  EXPECT_EQ(empty->history_len, 0);
  EXPECT_EQ(empty->history_hash, "cbf29ce484222325");
}

TEST(EnvFingerprint, DistributionRecordsOfSitePackages) {
  const auto prefix = testing::make_temp_dir("dists") / "env";
  testing::write_conda_env(prefix);
  // Only the first two names count. The suffix has to match in lower case and stand at the very
  // end, which rules out "NUMPY.DIST-INFO", "numpy.dist-info.bak" and the plain package folder.
  for (const char* entry :
       {"numpy-1.26.0.dist-info", "six-1.16.0-py3.11.egg-info", "NUMPY.DIST-INFO", "numpy.dist-info.bak", "numpy"}) {
    fs::create_directories(prefix / "lib" / "python3.11" / "site-packages" / entry);
  }
  fs::create_directories(prefix / "Lib" / "site-packages" / "win-1.0.dist-info");
  // A file where a site-packages folder could be must neither fail the reading nor add to the
  // count.
  testing::write_file(prefix / "lib" / "site-packages", "not a folder");
  // The newest of the three counted records: 5000000 nanoseconds are 5 milliseconds, hence
  // 1650000000005. The entries that do not count keep their recent creation times and would show
  // up here if they were included.
  set_mtime(prefix / "lib" / "python3.11" / "site-packages" / "six-1.16.0-py3.11.egg-info", 1650000000, 5000000);
  set_mtime(prefix / "lib" / "python3.11" / "site-packages" / "numpy-1.26.0.dist-info", 1640000000, 0);
  set_mtime(prefix / "Lib" / "site-packages" / "win-1.0.dist-info", 1630000000, 0);
  const auto fingerprint = read_fingerprint(prefix);
  ASSERT_TRUE(fingerprint);
  EXPECT_EQ(fingerprint->pip_dist_count, 3);
  EXPECT_EQ(fingerprint->pip_mtime_ms, 1650000000005);
}

TEST(EnvFingerprint, NoEnvironmentOrUnreadable) {
  const auto root = testing::make_temp_dir("failures");
  fs::create_directories(root / "no-meta");
  fs::create_directories(root / "meta-file");
  testing::write_file(root / "meta-file" / "conda-meta", "a file");
  testing::write_conda_env(root / "history-folder");
  fs::create_directories(root / "history-folder" / "conda-meta" / "history");
  // A missing conda-meta means there is no environment. If conda-meta is a file, or `history` is a
  // folder, something is there but cannot be read, and that must not pass for a missing history.
  EXPECT_EQ(read_fingerprint(root / "no-meta").error(), FingerprintFailure::NoEnvironment);
  EXPECT_EQ(read_fingerprint(root / "meta-file").error(), FingerprintFailure::Unreadable);
  EXPECT_EQ(read_fingerprint(root / "history-folder").error(), FingerprintFailure::Unreadable);
}

}  // namespace
}  // namespace tessellar::conda
