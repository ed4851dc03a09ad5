/*
 * Deletes a private environment by renaming its folder into a staging area and then removing the
 * staged tree entry by entry, so the environment leaves its place in one step even if the slow
 * removal is interrupted. A request is checked before the task is registered, again when the task
 * starts, and once more under the micromamba write lock, because the folder can change between
 * these points. The purge stops interpreters, stages, deletes and verifies, in that order. Helpers
 * that report system errors read errno, so they must directly follow the failed call. Progress
 * runs through the reporter, while start and end events are sent by the task body.
 */
#include "services/dashboard/conda/environments/delete_conda.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logs/logger.hpp"
#include "services/dashboard/conda/discovery/conda_scan_cache.hpp"
#include "services/dashboard/conda/environments/activate_env.hpp"
#include "services/dashboard/conda/environments/delete_reporter.hpp"
#include "services/dashboard/conda/environments/env_processes.hpp"
#include "services/dashboard/conda/environments/private_env_guard.hpp"
#include "shell/platform/mount_table.hpp"
#include "support/expected.hpp"
#include "support/file_write.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "toolchain/mamba_write_lock.hpp"
#include "toolchain/toolchain_paths.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::DeleteEnvPayload, field("envName", &R::env_name),
                            field("pythonPath", &R::python_path));

TESSELLAR_JSON_RECORD(tessellar::conda::DeleteEnvResult, field("envName", &R::env_name), field("prefix", &R::prefix));

TESSELLAR_JSON_RECORD(tessellar::conda::CondaDeleteFinishedPayload, field("taskId", &R::task_id),
                      field("status", &R::status), field("result", &R::result), field("message", &R::message));

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// move_into_staging spells this prefix out in its own format string. Change both together, or the
// clean-up will no longer recognise what a deletion left behind.
constexpr std::string_view kLeftoverPrefix = "dead_sandbox_";
// Environment names hold no dot, so no environment is ever named so.
constexpr std::string_view kStagingBesideEnvironments = ".purge";
constexpr int kPurgeRetries = 5;

// Reads errno at the time of the call, so nothing that may overwrite it can come between the
// failed system call and this.
std::string last_error_text() { return std::error_code(errno, std::system_category()).message(); }

tl::unexpected<error::AppError> io_failure(std::string_view what, const fs::path& path) {
  return error::fail(error::AppError::io(fmt::format("{} {}: {}", what, support::path_text(path), last_error_text())));
}

// Removes one entry that is not a directory, as a link or a file.
error::Result<void> remove_leaf(const fs::path& path, bool is_link) {
  // unlink acts on the link itself, so the target of a symbolic link is untouched.
  if (unlink(path.c_str()) != 0) return io_failure(is_link ? "删除符号链接失败" : "删除文件失败", path);
  return {};
}

// An entry's own metadata, links not followed.
struct EntryStatus {
  mode_t mode = 0;
  dev_t device = 0;
  bool mount_root = false;  // something is mounted on it, a folder bound there too
};

// Sets errno when the entry cannot be read.
std::optional<EntryStatus> entry_status(const fs::path& path) {
  struct statx own {};
  // AT_SYMLINK_NOFOLLOW describes a link rather than its target, and AT_NO_AUTOMOUNT keeps the
  // mere look from triggering an automount. Only STATX_TYPE is requested, so rely on the file type
  // bits of the mode, not on its permission bits.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &own) != 0) {
    return std::nullopt;
  }
  // The mask tells which attribute bits are supported here. Where the mount-root bit is not, this
  // yields false and the device comparison in delete_entry is what remains to detect a mount.
  const bool mount_root = (own.stx_attributes_mask & own.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return EntryStatus{own.stx_mode, makedev(own.stx_dev_major, own.stx_dev_minor), mount_root};
}

// Declared ahead because the two functions call each other: a directory deletes its entries, and
// an entry may be a directory.
error::Result<void> delete_entry(const fs::path& path, std::optional<dev_t> folder_device,
                                 const RemovedEntryHook& on_removed);

error::Result<void> remove_directory_tree(const fs::path& path, dev_t device, const RemovedEntryHook& on_removed) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec)
    return error::fail(error::AppError::io(fmt::format("读取目录失败 {}: {}", support::path_text(path), ec.message())));
  // When increment fails it sets ec and turns the iterator into the end iterator, so the loop
  // simply stops. The check after the loop is what tells a read error from a finished listing.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // The directory's own device goes down with each entry, so a child on another device is
    // recognised one level below its parent. The first failure leaves the remaining entries where
    // they are.
    if (auto removed = delete_entry(it->path(), device, on_removed); !removed) return removed;
  }
  if (ec) return error::fail(error::AppError::io(ec.message()));
  // rmdir accepts only an empty directory, so an entry added after the listing makes this fail
  // instead of being deleted unseen.
  if (rmdir(path.c_str()) != 0) return io_failure("删除目录失败", path);
  return {};
}

// Another file system mounted in the tree is never entered: what is in it is someone else's.
error::Result<void> delete_entry(const fs::path& path, std::optional<dev_t> folder_device,
                                 const RemovedEntryHook& on_removed) {
  const auto own = entry_status(path);
  if (!own) {
    // An entry that vanished in the meantime counts as success, but the hook is not called for it,
    // so it is missing from the count of removed entries.
    if (errno == ENOENT) return {};
    return io_failure("读取元数据失败", path);
  }
  // Two tests are needed: a folder bound from the same file system has the same device number and
  // shows only through the mount-root flag, while a different device gives a mount away even
  // without that flag.
  if (own->mount_root || (folder_device && *folder_device != own->device)) {
    return error::fail(
        error::AppError::io(fmt::format("挂载点 {} 属于其他文件系统，已保留未删除", support::path_text(path))));
  }
  auto removed =
      S_ISDIR(own->mode) ? remove_directory_tree(path, own->device, on_removed) : remove_leaf(path, S_ISLNK(own->mode));
  // Runs after the contents are gone, so a folder with three files produces four calls, the
  // folder's own being the last.
  if (removed && on_removed) on_removed();
  return removed;
}

// A file system mounted inside the environment (a folder of the user's bound there) would move
// with it into staging and stop the deletion halfway: nothing is done while one is there.
error::Result<void> assert_nothing_mounted_inside(const fs::path& folder) {
  // Without a mount list the deletion goes on, and the check of each entry in delete_entry still
  // applies. With a list, all mounts are named in one message so the user can unmount them
  // together.
  const auto mounts = shell::platform::mount_points_within(folder);
  if (!mounts || mounts->empty()) return {};
  std::vector<std::string> texts;
  for (const auto& mount : *mounts) texts.push_back(support::path_text(mount));
  return error::refuse_conda(
      fmt::format("环境目录内挂载着其他文件系统，已中止删除，未改动任何文件: {}", fmt::join(texts, ", ")));
}

using error::refuse_conda;

error::Result<std::string> trimmed_python(std::string_view python) {
  const std::string_view trimmed = support::trim_unicode(python);
  if (trimmed.empty()) return refuse_conda("pythonPath 不能为空，仅允许删除已确认的沙箱环境");
  return std::string(trimmed);
}

// The environment folder the request leads to, both factors checked.
error::Result<fs::path> checked_prefix(std::string_view name, std::string_view python) {
  // The name alone leads to a folder, and the interpreter must then prove to belong to that same
  // folder. A mismatch between the two refuses the request.
  auto prefix = resolve_private_env_prefix(name, python, EnvOperation::Delete);
  if (!prefix) return prefix;
  if (auto belongs = assert_python_belongs_to_prefix(python, *prefix, EnvOperation::Delete); !belongs) {
    return error::fail(std::move(belongs.error()));
  }
  return prefix;
}

// recursive_safe_delete of `path` counting into a fresh counter through the reporter.
error::Result<void> delete_reporting(const fs::path& path, DeleteReporter& reporter, std::uint64_t& removed, double lo,
                                     double hi) {
  // The counter is captured by reference and belongs to the caller, who can read the total after
  // the pass. lo and hi bound the stretch of the progress bar this pass may fill, for example 0.42
  // to 0.9.
  return recursive_safe_delete(path, [&] { reporter.on_removed_entry(removed, lo, hi); });
}

// The folder's own entry is a directory, not a link.
error::Result<void> assert_real_directory(const fs::path& folder) {
  struct stat own {};
  // lstat is essential here: stat would follow a link and report the directory behind it, and the
  // refusal of linked environment roots could never trigger.
  if (lstat(folder.c_str(), &own) != 0) {
    return refuse_conda(fmt::format("无法读取环境元数据 {}: {}", support::path_text(folder), last_error_text()));
  }
  if (S_ISLNK(own.st_mode)) return refuse_conda("拒绝删除符号链接形式的环境根目录");
  if (!S_ISDIR(own.st_mode)) return refuse_conda(fmt::format("目标不是环境目录: {}", support::path_text(folder)));
  return {};
}

// A real folder, created with its missing parents, with the leftovers in it removed.
error::Result<fs::path> prepared_staging_folder(fs::path staging) {
  std::error_code ec = support::create_real_folder(staging);
  if (ec) return refuse_conda(fmt::format("无法创建同卷暂存目录 {}: {}", support::path_text(staging), ec.message()));
  cleanup_stale_purge_entries(staging);
  return staging;
}

// The staging folder of the environment's data root, prepared, after the leftovers of the
// hidden staging folder beside the environments are removed.
error::Result<fs::path> prepared_staging(const fs::path& prefix) {
  // The layout is checked before anything is cleaned or created, since the folders to clean are
  // derived from this parent. A prefix such as /data/envs/demo passes with /data/envs;
  // /data/other/demo is refused.
  const auto envs = parent_folder(prefix);
  if (!envs) return refuse_conda("环境路径缺少 envs 父目录");
  if (envs->filename() != "envs") return refuse_conda("环境路径不符合 …/envs/<name> 结构");
  auto data_root = tessellar_data_root_for_env_prefix(prefix);
  if (!data_root) return error::fail(std::move(data_root.error()));
  cleanup_staging_beside_environments(*envs);
  return prepared_staging_folder(*data_root / "tmp" / "purge");
}

tl::unexpected<error::AppError> staging_move_failure() {
  return refuse_conda(fmt::format("移动环境到暂存区失败（可能仍被占用）: {}", last_error_text()));
}

// Renames the environment folder into the staging folder. When the data root's envs or tmp is
// the user's link to another disk, the rename cannot cross it: the folder is then staged in the
// hidden folder beside it, on its own file system, where no scan takes it for an environment.
error::Result<fs::path> move_into_staging(const fs::path& canonical, const fs::path& staging) {
  const std::string staged_name = fmt::format("dead_sandbox_{}", unique_purge_id());
  const fs::path staged = staging / staged_name;
  // Within one file system rename moves the whole tree at once, whatever its size, and changes
  // nothing if it fails. Only EXDEV leads to the second staging folder; other errors, such as
  // missing permission, would not be cured by another target.
  if (std::rename(canonical.c_str(), staged.c_str()) == 0) return staged;
  if (errno != EXDEV) return staging_move_failure();
  // For /data/envs/demo this is /data/envs/.purge, a sibling of the environment. The staged name
  // is reused, so the leftover clean-up recognises the folder in either place.
  auto beside = prepared_staging_folder(canonical.parent_path() / kStagingBesideEnvironments);
  if (!beside) return beside;
  const fs::path staged_beside = *beside / staged_name;
  if (std::rename(canonical.c_str(), staged_beside.c_str()) != 0) return staging_move_failure();
  return staged_beside;
}

}  // namespace

// Goes from cheap text checks to the resolution of the folder, and each step uses the validated
// output of the one before, not the raw payload.
error::Result<CheckedDeleteRequest> check_delete_request(const DeleteEnvPayload& payload) {
  auto name = validate_env_name(payload.env_name, EnvOperation::Delete);
  if (!name) return error::fail(std::move(name.error()));
  auto python = trimmed_python(payload.python_path);
  if (!python) return error::fail(std::move(python.error()));
  auto prefix = checked_prefix(*name, *python);
  if (!prefix) return error::fail(std::move(prefix.error()));
  return CheckedDeleteRequest{std::move(*name), std::move(*python), std::move(*prefix)};
}

std::string delete_task_id(std::string_view name) { return fmt::format("delete-conda-env-{}", name); }

error::Result<executor::StartCliTaskResponse> start_delete_private_environment(const executor::EventEmitter& emit,
                                                                               const executor::TaskRegistry& registry,
                                                                               const DeleteEnvPayload& payload) {
  auto request = check_delete_request(payload);
  if (!request) return error::fail(std::move(request.error()));
  logs::info("delete_conda", "开始删除私有环境 name={} prefix={} python={}", request->name,
             support::path_text(request->prefix), request->python);
  // The id depends on the name alone, so two requests for the same environment compete for one id.
  std::string task_id = delete_task_id(request->name);
  return executor::start_background_task(
      registry, std::move(task_id), emit,
      [name = std::move(request->name), python = std::move(request->python)](executor::StartedTask task) {
        start_delete_sandbox_environment(task.emit, task.task_id, name, python);
      });
}

error::Result<void> recursive_safe_delete(const fs::path& path, const RemovedEntryHook& on_removed) {
  // The top entry has no parent device to be compared with, hence nullopt. It is still refused if
  // something is mounted directly on it.
  return delete_entry(path, std::nullopt, on_removed);
}

void cleanup_stale_purge_entries(const fs::path& staging) {
  // A real folder, not a link in its place.
  if (const auto own = entry_status(staging); !own || !S_ISDIR(own->mode)) return;
  std::error_code ec;
  fs::directory_iterator it(staging, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = support::path_text(it->path().filename());
    if (name.size() <= 12 || !name.starts_with(kLeftoverPrefix)) continue;
    // A leftover that resists does not stop the loop, so one stubborn folder cannot keep the
    // others from being removed.
    if (auto removed = recursive_safe_delete(it->path()); !removed) {
      logs::warn("delete_conda", "清理僵尸暂存失败 {}: {}", support::path_text(it->path()),
                 error::display_text(removed.error()));
    }
  }
}

void cleanup_staging_beside_environments(const fs::path& envs) {
  const fs::path beside = envs / kStagingBesideEnvironments;
  cleanup_stale_purge_entries(beside);
  rmdir(beside.c_str());  // stays while remains are left in it; a link in its place is no folder
}

void cleanup_stale_purge_trash() {
  // Deletions purge their staged folder under this same lock. Without it, the clean-up could take
  // a folder that is being purged right now for a leftover and delete it at the same time.
  std::lock_guard hold(toolchain::mamba_write_lock());
  const fs::path data_root = toolchain::tessellar_data_dir();
  cleanup_stale_purge_entries(data_root / "tmp" / "purge");
  cleanup_staging_beside_environments(data_root / "envs");
}

std::string unique_purge_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would give a negative count, which is raised to 0. Process 4120 at one
  // second past the epoch gives "4120_1000000000".
  const auto nanos =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return fmt::format("{}_{}", getpid(), nanos);
}

bool path_still_exists(const fs::path& path) {
  struct stat own {};
  // lstat makes a dangling link count as existing, since the entry itself is still there.
  return lstat(path.c_str(), &own) == 0;
}

// The write lock must already be held by the caller, as nothing here takes it. All refusals that
// depend on the folder itself come before the first process is stopped, so a refused request
// disturbs nothing that is running.
error::Result<void> purge_private_env_dir(const fs::path& folder, DeleteReporter& reporter) {
  if (!folder.is_absolute()) return refuse_conda("沙箱路径必须是绝对路径");
  reporter.progress("checkDirType", 0.18);
  if (auto real = assert_real_directory(folder); !real) return real;
  auto resolved = data_root_env_folder(folder);
  if (!resolved) return error::fail(std::move(resolved.error()));
  const fs::path& canonical = *resolved;
  if (auto deletable = assert_path_is_deletable_private_env(canonical); !deletable) return deletable;
  if (auto unmounted = assert_nothing_mounted_inside(canonical); !unmounted) return unmounted;

  reporter.progress("killPython", 0.22);
  reporter.log("扫描并终止占用该环境的 Python 进程");
  // Interpreters are stopped before the rename, while the environment is still found under the
  // path passed here.
  kill_env_python_processes(support::canonical_or_same(canonical));
  reporter.progress("cleaningProcesses", reporter.step_within(0.22, 0.299));
  reporter.progress("prepareStaging", 0.32);
  auto staging = prepared_staging(canonical);
  if (!staging) return error::fail(std::move(staging.error()));

  struct stat own {};
  // Stopping processes and clearing old leftovers can take a while, so the folder's type is read
  // again just before the move. A link or file put in its place meanwhile is not staged.
  if (lstat(canonical.c_str(), &own) != 0)
    return refuse_conda(fmt::format("删除前环境已消失或不可读: {}", last_error_text()));
  if (!S_ISDIR(own.st_mode)) return refuse_conda("删除前环境根类型发生变化，已中止");
  reporter.progress("movingEnvDir", 0.38);
  auto moved = move_into_staging(canonical, *staging);
  if (!moved) return error::fail(std::move(moved.error()));
  const fs::path& staged = *moved;
  // Comes after the rename on purpose: if it came before, a scan starting between the two could
  // still find the environment and store it.
  supersede_volume_scans();
  reporter.log(fmt::format("已移入暂存区: {} -> {}", support::path_text(canonical), support::path_text(staged)));

  reporter.progress("purgingFiles", 0.42);
  std::uint64_t removed = 0;
  if (auto first = delete_reporting(staged, reporter, removed, 0.42, 0.9); !first) return first;
  reporter.log(fmt::format("首轮清理完成，共处理 {} 项", removed));
  reporter.progress("verifyDelete", 0.9);

  // The wait doubles with each retry: a first delay of d gives d, 2d, 4d, 8d and 16d, 31d in total
  // at the most. The loop ends early once nothing is left at the staged path.
  auto delay = support::timings().purge_retry_first_delay;
  for (int retry = 1; retry <= kPurgeRetries && path_still_exists(staged); ++retry, delay *= 2) {
    reporter.progress(fmt::format("deleteRetry|{}|{}", retry, kPurgeRetries), reporter.step_within(0.9, 0.979));
    std::this_thread::sleep_for(delay);
    // Each retry counts from zero, because its progress is reported within its own range of 0.9 to
    // 0.98 and not added to the first pass.
    std::uint64_t again = 0;
    support::drop_result(delete_reporting(staged, reporter, again, 0.9, 0.98), "the loop checks what is left");
  }
  if (path_still_exists(staged)) {
    reporter.log(fmt::format("残留暂存目录未能抹除: {}", support::path_text(staged)));
    return refuse_conda(fmt::format("环境未能彻底删除，残留暂存目录: {}", support::path_text(staged)));
  }
  // A different parent means the folder was staged beside the environments. That hidden folder is
  // tidied now, after the staged tree is gone, so that it can be removed as empty.
  if (staged.parent_path() != *staging) cleanup_staging_beside_environments(canonical.parent_path());
  reporter.progress("cleanupDone", 0.99);
  return {};
}

error::Result<DeleteEnvResult> delete_sandbox_environment_with_progress(DeleteReporter& reporter,
                                                                        std::string_view requested_name,
                                                                        std::string_view requested_python) {
  reporter.progress("verifyingDeleteTarget", 0.03);
  reporter.log("开始删除私有 Conda 环境");
  auto name = validate_env_name(requested_name, EnvOperation::Delete);
  if (!name) return error::fail(std::move(name.error()));
  auto python = trimmed_python(requested_python);
  if (!python) return error::fail(std::move(python.error()));
  reporter.progress("resolveEnvPath", reporter.step_within(0.04, 0.079));
  auto first_check = checked_prefix(*name, *python);
  if (!first_check) return error::fail(std::move(first_check.error()));
  reporter.log(fmt::format("目标 prefix: {}", support::path_text(*first_check)));

  auto& write_lock = toolchain::mamba_write_lock();
  // The lock is taken by hand so that the waitLock step can be reported through the callback.
  // adopt_lock then leaves the guard only the release on every way out; without it the guard would
  // lock a second time.
  write_lock.lock([&] { reporter.progress("waitLock", 0.10); });
  std::lock_guard hold(write_lock, std::adopt_lock);
  reporter.progress("lockAcquired", 0.14);
  reporter.progress("recheckPath", reporter.step_within(0.14, 0.179));
  // Another operation may have held the lock for long and changed the environment, so only this
  // second result is used for the purge. The earlier one served to refuse bad requests before
  // waiting, and for the log.
  auto prefix = checked_prefix(*name, *python);
  if (!prefix) return error::fail(std::move(prefix.error()));
  if (auto purged = purge_private_env_dir(*prefix, reporter); !purged) return error::fail(std::move(purged.error()));
  // Reached only after a successful purge, so a failed deletion keeps its activation markers.
  clear_active_env_markers_for_deleted_prefix(*prefix, *name);
  reporter.progress("deleteDone", 1.0);
  reporter.log(fmt::format("私有环境已删除: {}", *name));
  return DeleteEnvResult{std::move(*name), support::path_text(*prefix)};
}

error::Result<DeleteEnvResult> run_delete_task(const executor::EventEmitter& emit, const std::string& task_id,
                                               std::string_view name, std::string_view python) {
  DeleteReporter reporter(emit, task_id);
  return delete_sandbox_environment_with_progress(reporter, name, python);
}

void start_delete_sandbox_environment(const executor::EventEmitter& emit, const std::string& task_id,
                                      const std::string& name, const std::string& python) {
  namespace status = executor::task_status;
  executor::emit_lifecycle(emit, task_id, status::started, std::nullopt, fmt::format("删除环境 {}", name));
  error::Result<DeleteEnvResult> deleted;
  // An exception is turned into an ordinary failure, so listeners still get a closing event rather
  // than a task that seems to run on.
  try {
    deleted = run_delete_task(emit, task_id, name, python);
  } catch (const std::exception& e) {
    deleted = error::fail(error::AppError::other(fmt::format("删除任务异常终止: {}", e.what())));
  }
  if (deleted) {
    executor::emit_progress(emit, task_id, "deleteDone", 1.0);
    executor::emit_lifecycle(emit, task_id, status::finished, 0, std::nullopt);
    emit_delete_finished(emit, task_id, status::finished, std::move(*deleted), std::nullopt);
  } else {
    // One text serves both events, so the lifecycle entry and the finished payload give the same
    // reason.
    const std::string failure = error::display_text(deleted.error());
    executor::emit_lifecycle(emit, task_id, status::failed, std::nullopt, failure);
    emit_delete_finished(emit, task_id, status::failed, std::nullopt, failure);
  }
}

// Callers pass either a result with "finished" or a message with "failed"; the function itself
// does not check that the two agree with the status.
void emit_delete_finished(const executor::EventEmitter& emit, const std::string& task_id, std::string_view status,
                          std::optional<DeleteEnvResult> result, std::optional<std::string> message) {
  executor::emit_quietly(emit, kDeleteFinishedEvent,
                         support::to_json(CondaDeleteFinishedPayload{task_id, std::string(status), std::move(result),
                                                                     std::move(message)}));
}

}  // namespace tessellar::conda
