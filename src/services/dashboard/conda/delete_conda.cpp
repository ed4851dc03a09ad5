/*
 * Deletes a tree by mutual recursion: each entry is classified without following links, a
 * directory is emptied before it is removed, and everything else is unlinked. The first failure
 * passes up through the levels, so entries removed before it stay removed. The staging clean-up
 * uses the same deletion, but logs a failure and goes on to the next leftover.
 */
#include "services/dashboard/conda/delete_conda.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "services/welcome/mamba_write_lock.hpp"
#include "services/welcome/toolchain_paths.hpp"
#include "support/text.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLeftoverPrefix = "dead_sandbox_";

std::string last_error_text() { return std::error_code(errno, std::system_category()).message(); }

tl::unexpected<error::AppError> io_failure(std::string_view what, const fs::path& path) {
  return error::fail(error::AppError::io(fmt::format("{} {}: {}", what, support::path_text(path), last_error_text())));
}

// Removes one entry that is not a directory, as a link or a file.
error::Result<void> remove_leaf(const fs::path& path, bool is_link) {
  if (unlink(path.c_str()) != 0) return io_failure(is_link ? "删除符号链接失败" : "删除文件失败", path);
  return {};
}

error::Result<void> remove_directory_tree(const fs::path& path, const RemovedEntryHook& on_removed) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec)
    return error::fail(error::AppError::io(fmt::format("读取目录失败 {}: {}", support::path_text(path), ec.message())));
  // A failed increment turns the iterator into the end iterator, so the loop stops and `ec` has to
  // be looked at after it.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (auto removed = recursive_safe_delete(it->path(), on_removed); !removed) return removed;
  }
  if (ec) return error::fail(error::AppError::io(ec.message()));
  if (rmdir(path.c_str()) != 0) return io_failure("删除目录失败", path);
  return {};
}

}  // namespace

error::Result<void> recursive_safe_delete(const fs::path& path, const RemovedEntryHook& on_removed) {
  struct stat own {};
  // lstat describes the link itself: a link to a directory fails S_ISDIR and goes to remove_leaf,
  // which leaves its target alone.
  if (lstat(path.c_str(), &own) != 0) {
    // An entry that vanished meanwhile counts as deleted, but the hook is not called for it.
    if (errno == ENOENT) return {};
    return io_failure("读取元数据失败", path);
  }
  auto removed =
      S_ISDIR(own.st_mode) ? remove_directory_tree(path, on_removed) : remove_leaf(path, S_ISLNK(own.st_mode));
  if (removed && on_removed) on_removed();
  return removed;
}

void cleanup_stale_purge_entries(const fs::path& staging) {
  std::error_code ec;
  if (!fs::is_directory(staging, ec)) return;
  fs::directory_iterator it(staging, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = support::path_text(it->path().filename());
    // The prefix has 13 characters, so a folder named exactly "dead_sandbox_" passes both tests.
    if (name.size() <= 12 || !name.starts_with(kLeftoverPrefix)) continue;
    if (auto removed = recursive_safe_delete(it->path()); !removed) {
      logs::warn("delete_conda", "清理僵尸暂存失败 {}: {}", support::path_text(it->path()),
                 error::display_text(removed.error()));
    }
  }
}

void cleanup_stale_purge_trash() {
  std::lock_guard hold(welcome::mamba_write_lock());
  cleanup_stale_purge_entries(welcome::tessellar_data_dir() / "tmp" / "purge");
}

}  // namespace tessellar::conda
