/*
 * Runs deletion and cleanup on real temporary folders and checks afterwards what is gone, what
 * survived and which message came back. The tests go from the inside out: first the recursive
 * delete with its callback per removed entry, then the sweep of one staging folder, then the
 * .purge folder beside the environments, and last the call that cleans both staging places under
 * the mamba write lock. Links and mounts are planted along the way, and the data behind them has
 * to survive.
 */
#include "services/dashboard/conda/environments/delete_conda.hpp"

#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "support_lib/captured_log.hpp"
#include "support_lib/locked_folder.hpp"
#include "support_lib/private_mount.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/mamba_write_lock.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stream is a temporary, so it is flushed and closed before the function returns.
void write_file(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

// A small environment-like tree with a link that points outside it.
void make_tree(const fs::path& root, const fs::path& outside) {
  write_file(root / "bin" / "python");
  write_file(root / "lib" / "a.py");
  // Made last because lib has to exist by then.
  fs::create_directory_symlink(outside, root / "lib" / "escape");
}

TEST(RecursiveSafeDelete, RemovesEveryEntryButNeverFollowsLinks) {
  const auto dir = testing::make_temp_dir("del");
  write_file(dir / "outside" / "keep");
  make_tree(dir / "env", dir / "outside");
  int removed = 0;
  // The link counts as one entry, and keep, which lies behind it, is not counted. A walk through
  // the link would give more than 6.
  ASSERT_TRUE(recursive_safe_delete(dir / "env", [&] { ++removed; }).has_value());
  EXPECT_FALSE(fs::exists(dir / "env"));
  EXPECT_TRUE(fs::exists(dir / "outside" / "keep"));
  EXPECT_EQ(removed, 6);  // python, bin, a.py, escape, lib, env
}

TEST(RecursiveSafeDelete, MissingPathIsNoErrorAndCountsNothing) {
  int removed = 0;
  // A path that is already gone counts as deleted, so repeating a delete succeeds.
  EXPECT_TRUE(recursive_safe_delete(testing::make_temp_dir("del") / "gone", [&] { ++removed; }).has_value());
  EXPECT_EQ(removed, 0);
}

TEST(RecursiveSafeDelete, AnUnremovableEntryStopsThePass) {
  const auto dir = testing::make_temp_dir("del");
  write_file(dir / "env" / "locked" / "f");
  testing::LockedFolder locked(dir / "env" / "locked");
  if (!locked.locked()) GTEST_SKIP() << "no folder can be locked here";
  auto result = recursive_safe_delete(dir / "env");
  // Unlocked before the assertions, because a failing ASSERT_FALSE leaves the test at once. The
  // result is already captured by now.
  locked.unlock();
  ASSERT_FALSE(result.has_value());
  // The error names f and not its locked folder: children go before their parent, so f is the
  // first removal to be denied.
  EXPECT_EQ(error::display_text(result.error()), "网络连接或文件读写未能完成。详情: 删除文件失败 " +
                                                     (dir / "env" / "locked" / "f").string() + ": " + locked.denial());
}

// A folder of the user's bound into the tree, or a file system of its own mounted there, is never
// entered: everything in it stays, and the failure names it.
TEST(RecursiveSafeDelete, NeverEntersAFileSystemMountedInside) {
  // The two mounts differ in what gives them away. A bind mount of a folder on the same file
  // system keeps its device number, so comparing device numbers would miss it, while a tmpfs has a
  // number of its own.
  for (const bool bound : {true, false}) {
    SCOPED_TRACE(bound ? "bind mount" : "tmpfs");
    const auto dir = testing::make_temp_dir("del");
    write_file(dir / "env" / "bin" / "python");
    const fs::path shared = dir / "env" / "lib" / "shared";
    fs::create_directories(shared);
    write_file(dir / "documents" / "notes.txt");
    auto mount = bound ? testing::PrivateMount::bind(dir / "documents", shared) : testing::PrivateMount::tmpfs(shared);
    if (!mount.available()) GTEST_SKIP() << "this thread may not mount";
    // A mount hides what lay in the folder before, so on the tmpfs the note has to be written
    // after mounting. Through the bind mount the one in documents is already visible.
    if (!bound) write_file(shared / "notes.txt");

    auto result = recursive_safe_delete(dir / "env");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error::display_text(result.error()),
              "网络连接或文件读写未能完成。详情: 挂载点 " + shared.string() + " 属于其他文件系统，已保留未删除");
    EXPECT_TRUE(fs::exists(shared / "notes.txt"));
  }
}

TEST(CleanupStalePurgeEntries, RemovesOnlyDeadSandboxLeftovers) {
  const auto staging = testing::make_temp_dir("purge");
  write_file(staging.parent_path() / "outside" / "keep");
  make_tree(staging / "dead_sandbox_123_456", staging.parent_path() / "outside");
  // The match is on the prefix with its trailing underscore, and plain files count too: this name
  // goes although nothing follows the underscore, while the next one lacks it and stays.
  write_file(staging / "dead_sandbox_");
  write_file(staging / "dead_sandbox");
  write_file(staging / "other");

  cleanup_stale_purge_entries(staging);
  EXPECT_FALSE(fs::exists(staging / "dead_sandbox_123_456"));
  EXPECT_FALSE(fs::exists(staging / "dead_sandbox_"));
  EXPECT_TRUE(fs::exists(staging / "dead_sandbox"));
  EXPECT_TRUE(fs::exists(staging / "other"));
  EXPECT_TRUE(fs::exists(staging.parent_path() / "outside" / "keep"));
  cleanup_stale_purge_entries(staging / "missing");  // nothing to list: silently nothing
}

TEST(CleanupStalePurgeEntries, LogsAFailedRemovalAndGoesOn) {
  testing::CapturedLog logs;
  const auto staging = testing::make_temp_dir("purge");
  write_file(staging / "dead_sandbox_a" / "locked" / "f");
  write_file(staging / "dead_sandbox_b" / "f");
  testing::LockedFolder locked(staging / "dead_sandbox_a" / "locked");
  if (!locked.locked()) GTEST_SKIP() << "no folder can be locked here";
  cleanup_stale_purge_entries(staging);
  locked.unlock();
  EXPECT_FALSE(fs::exists(staging / "dead_sandbox_b"));
  // The outer text names the staging entry and the inner one the file that refused, so the warning
  // shows both the leftover and the cause.
  EXPECT_TRUE(logs.contains(logs::Level::Warn, "delete_conda",
                            "清理僵尸暂存失败 " + (staging / "dead_sandbox_a").string() +
                                ": 网络连接或文件读写未能完成。详情: 删除文件失败 " +
                                (staging / "dead_sandbox_a" / "locked" / "f").string() + ": " + locked.denial()));
}

TEST(CleanupStagingBesideEnvironments, RemovesTheLeftoversAndThenTheEmptyFolder) {
  const auto envs = testing::make_temp_dir("envs");
  write_file(envs / ".purge" / "dead_sandbox_1" / "f");
  cleanup_staging_beside_environments(envs);
  EXPECT_FALSE(fs::exists(envs / ".purge"));

  write_file(envs / ".purge" / "dead_sandbox_2" / "f");
  write_file(envs / ".purge" / "other");
  // The entry without the prefix stays, so .purge is not empty and has to be left in place.
  cleanup_staging_beside_environments(envs);
  EXPECT_FALSE(fs::exists(envs / ".purge" / "dead_sandbox_2"));
  EXPECT_TRUE(fs::exists(envs / ".purge" / "other"));
}

TEST(CleanupStagingBesideEnvironments, ALinkInItsPlaceIsNotFollowed) {
  const auto dir = testing::make_temp_dir("envs");
  write_file(dir / "elsewhere" / "dead_sandbox_1" / "f");
  fs::create_directories(dir / "envs");
  fs::create_directory_symlink(dir / "elsewhere", dir / "envs" / ".purge");
  // The name behind the link matches the prefix, so the link alone is what protects it. The link
  // itself is kept as well.
  cleanup_staging_beside_environments(dir / "envs");
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "dead_sandbox_1" / "f"));
  EXPECT_TRUE(fs::is_symlink(dir / "envs" / ".purge"));
}

TEST(CleanupStalePurgeTrash, ALinkInPlaceOfTheDataDirectoryStagingIsNotFollowed) {
  const auto elsewhere = testing::make_temp_dir("elsewhere");
  write_file(elsewhere / "dead_sandbox_1" / "f");
  const auto staging = toolchain::tessellar_data_dir() / "tmp" / "purge";
  fs::create_directories(staging.parent_path());
  // Throws if something already lies at this path, so the test needs a data directory without a
  // purge folder.
  fs::create_directory_symlink(elsewhere, staging);
  cleanup_stale_purge_trash();
  EXPECT_TRUE(fs::exists(elsewhere / "dead_sandbox_1" / "f"));
  EXPECT_TRUE(fs::is_symlink(staging));
}

TEST(CleanupStalePurgeTrash, CleansTheDataDirectoryStagingUnderTheWriteLock) {
  const auto staging = toolchain::tessellar_data_dir() / "tmp" / "purge";
  const auto beside = toolchain::tessellar_data_dir() / "envs" / ".purge";
  write_file(staging / "dead_sandbox_1" / "f");
  write_file(beside / "dead_sandbox_2" / "f");
  auto& lock = toolchain::mamba_write_lock();
  lock.lock();
  // Needs a thread of its own: a deferred call would not start here, and wait_for would report
  // deferred instead of timeout.
  auto cleaning = std::async(std::launch::async, cleanup_stale_purge_trash);
  // The checks made while the lock is held are EXPECTs. An ASSERT that failed would return with
  // the lock still taken, and the destructor of the future would then wait for a cleanup that
  // cannot proceed.
  EXPECT_EQ(cleaning.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(fs::exists(staging / "dead_sandbox_1"));
  lock.unlock();
  cleaning.get();
  EXPECT_FALSE(fs::exists(staging / "dead_sandbox_1"));
  EXPECT_FALSE(fs::exists(beside));
}

}  // namespace
}  // namespace tessellar::conda
