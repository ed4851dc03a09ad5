#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

#include "support/expected.hpp"
#include "support/unique_fd.hpp"

namespace tessellar::support {

// The step of a safe write that failed; the target is untouched in every case.
enum class AtomicWriteStep { CreateTemporary, Write, Sync, Rename };

// Whether the new file's permission is `mode` as the umask leaves it, or `mode` itself.
enum class PermissionRule { BeforeUmask, Exact };

struct AtomicWriteFailure {
  AtomicWriteStep step;
  std::error_code error;
};

// Writes `bytes` to a fresh temporary file ".tmp" + six random letters and digits in the
// target's folder, flushes it to the device, renames it over `target` in one step and syncs
// the folder. The temporary file never outlives the call, unless the process is killed during it. `mode` is the new
// file's permission before the umask (or exactly, by `rule`). A link at the target's name is replaced as an entry; what
// it points to is never written.
support::Expected<void, AtomicWriteFailure> replace_file_atomically(const std::filesystem::path& target,
                                                                    std::string_view bytes, mode_t mode = 0666,
                                                                    PermissionRule rule = PermissionRule::BeforeUmask);

// For a start: removes from the folder what writes stopped halfway left there, the temporary
// files of replace_file_atomically untouched for a minute. Only regular files of this user with
// no other name go; a link, and what it leads to, stays. Answers the paths removed.
std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& folder);

// A file of its own at `path`, created afresh and open for writing: whatever is found at that
// name (a stale partial file, a link) is removed as an entry first, never opened. A folder there
// stays and is the failure, and so is anything put there between the removal and the creation.
support::Expected<UniqueFd, std::error_code> create_fresh_file(const std::filesystem::path& path, mode_t mode);

// The same through the temporary file `temporary` named by the caller, for writers whose
// partial file has a name of its own. It is always created afresh: whatever is found at that
// name (a stale partial file, a link) is removed as an entry first, never opened.
support::Expected<void, AtomicWriteFailure> replace_file_through(const std::filesystem::path& temporary,
                                                                 const std::filesystem::path& target,
                                                                 std::string_view bytes, mode_t mode = 0666);

}  // namespace tessellar::support
