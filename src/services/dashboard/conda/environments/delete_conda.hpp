#pragma once

// Deleting a private environment: the request's checks, the background task that stops the
// environment's interpreters, moves the folder into the staging area of its data root in one
// rename and deletes it there entry by entry, and the clean-up of what interrupted deletions
// left in staging areas.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "executor/events.hpp"
#include "executor/manager.hpp"
#include "executor/task_start.hpp"
#include "support/json_codec.hpp"

namespace tessellar::conda {

class DeleteReporter;

// The deletion request: the environment's name and its interpreter, which must lie in the
// folder that name leads to.
struct DeleteEnvPayload {
  std::string env_name;
  std::string python_path;
};

struct DeleteEnvResult {
  std::string env_name;
  std::string prefix;  // the deleted folder, as found by the check under the write lock
};

// The body of "conda-delete-finished"; a deletion ends "finished" or "failed".
struct CondaDeleteFinishedPayload {
  std::string task_id;
  std::string status;
  std::optional<DeleteEnvResult> result;  // when finished
  std::optional<std::string> message;     // when failed
};

inline constexpr std::string_view kDeleteFinishedEvent = "conda-delete-finished";

// A request that passed every check: the validated name, the trimmed interpreter text and the
// canonical environment folder.
struct CheckedDeleteRequest {
  std::string name;
  std::string python;
  std::filesystem::path prefix;
};

// Every check of a deletion request, run by the command before anything is registered.
error::Result<CheckedDeleteRequest> check_delete_request(const DeleteEnvPayload& payload);

// "delete-conda-env-{name}".
std::string delete_task_id(std::string_view name);

// Checks the request, registers "delete-conda-env-{name}" and starts the deletion task, which
// cannot be cancelled (a stop request only frees the id); answers at once.
error::Result<executor::StartCliTaskResponse> start_delete_private_environment(const executor::EventEmitter& emit,
                                                                               const executor::TaskRegistry& registry,
                                                                               const DeleteEnvPayload& payload);

// Called after each successful removal (directories after their contents); the deletion's
// progress reporting counts entries through it.
using RemovedEntryHook = std::function<void()>;

// Deletes the tree at `path` entry by entry without ever following a symbolic link (a link is
// removed, its target stays), without entering a file system mounted in the tree (a folder bound
// there too) and without changing permissions. A path that does not exist is no error; the first
// failure, a mount point among them, stops the pass with an Io error that names it.
error::Result<void> recursive_safe_delete(const std::filesystem::path& path, const RemovedEntryHook& on_removed = {});

// Removes every "dead_sandbox_…" leftover of interrupted deletions in a staging folder (a link in
// its place is left alone); failures are logged as warnings and skipped. Never fails.
void cleanup_stale_purge_entries(const std::filesystem::path& staging);

// The clean-up of the hidden staging folder beside the environments of an envs folder (used
// where envs and tmp lie on different disks), which is removed once empty; a link is left alone.
void cleanup_staging_beside_environments(const std::filesystem::path& envs);

// The start-up clean-up of the boot volume's staging folders (tmp/purge of the data directory
// and the one beside its environments), holding the micromamba write lock; blocks the calling
// thread until the lock is free.
void cleanup_stale_purge_trash();

// "{process id}_{nanoseconds since the epoch}".
std::string unique_purge_id();

// Whether the path's own entry (links not followed) can be read.
bool path_still_exists(const std::filesystem::path& path);

// Refuses while a file system is mounted inside the environment, naming the mounts. Otherwise
// stops the environment's interpreters, renames the folder to tmp/purge/dead_sandbox_<id> of
// its data root (after removing that area's leftovers), or to envs/.purge/dead_sandbox_<id>
// when envs lies on another file system than tmp, deletes it there and retries what is left up
// to five times. A failure before the rename leaves the environment untouched; one
// after it leaves the remains in the staging area for the next deletion there. Once the folder
// has left, no volume scan begun before writes its result to the scan cache.
error::Result<void> purge_private_env_dir(const std::filesystem::path& folder, DeleteReporter& reporter);

// The whole deletion: checks, the write lock (blocking this thread), the checks again under it,
// the purge and the clean-up of activation markers that name the environment.
error::Result<DeleteEnvResult> delete_sandbox_environment_with_progress(DeleteReporter& reporter, std::string_view name,
                                                                        std::string_view python);

// The deletion with a fresh reporter of this task.
error::Result<DeleteEnvResult> run_delete_task(const executor::EventEmitter& emit, const std::string& task_id,
                                               std::string_view name, std::string_view python);

// The body of the deletion task, on its own thread: "started", the deletion, its end as
// "finished" (after a last "deleteDone") or "failed", then "conda-delete-finished".
void start_delete_sandbox_environment(const executor::EventEmitter& emit, const std::string& task_id,
                                      const std::string& name, const std::string& python);

void emit_delete_finished(const executor::EventEmitter& emit, const std::string& task_id, std::string_view status,
                          std::optional<DeleteEnvResult> result, std::optional<std::string> message);

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::DeleteEnvPayload);
TESSELLAR_JSON_CODEC(tessellar::conda::DeleteEnvResult);
TESSELLAR_JSON_CODEC(tessellar::conda::CondaDeleteFinishedPayload);
