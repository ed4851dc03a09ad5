/*
 * Records running creations as mark files on disk and clears what a killed one left behind. place
 * writes the file and enters its path in a process-wide set, and the mark's destructor takes both
 * away. A mark file that the set does not hold is stale: remove_stale_mark then removes the
 * unfinished folder, the manifest and last the mark. One mutex covers the set and the mark files
 * together.
 */
#include "services/dashboard/conda/environments/interrupted_creations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "services/dashboard/conda/environments/delete_conda.hpp"
#include "support/file_read.hpp"
#include "support/text.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInterruptedCreationsLog = "interrupted_creations";
constexpr std::string_view kImportManifestSuffix = ".environment.yml";

// The marks this process's running tasks hold; the mutex also keeps a removal and a new mark of
// the same name apart.
struct LiveMarks {
  std::mutex mutex;
  std::set<fs::path> files;
};
// Allocated once and never freed, so a mark destroyed while the process exits still finds the
// mutex and the set.
LiveMarks& live_marks() {
  static auto& marks = *new LiveMarks;
  return marks;
}

fs::path marks_folder(const fs::path& data_dir) { return data_dir / "tmp" / "creating"; }
// Two parents above the prefix is the data root: <root>/envs/demo is marked by
// <root>/tmp/creating/demo.
fs::path mark_of(const fs::path& prefix) {
  return marks_folder(prefix.parent_path().parent_path()) / prefix.filename();
}

// lstat looks at the entry itself, so a link to a folder does not count as a folder. An entry that
// cannot be read counts as no match.
bool is_own_entry(const fs::path& path, mode_t type) {
  struct stat entry {};
  return ::lstat(path.c_str(), &entry) == 0 && (entry.st_mode & S_IFMT) == type;
}

void remove_logged(const fs::path& path, std::string_view what) {
  if (auto removed = recursive_safe_delete(path); !removed) {
    logs::warn(kInterruptedCreationsLog, "清理中断残留的{}失败 {}: {}", what, support::path_text(path),
               error::display_text(removed.error()));
    return;
  }
  logs::info(kInterruptedCreationsLog, "已清理中断残留的{} {}", what, support::path_text(path));
}

// With the live marks locked: the mark's folder without conda-meta, its manifest, the mark.
void remove_stale_mark(const fs::path& mark, const fs::path& prefix) {
  if (live_marks().files.contains(mark) || !is_own_entry(mark, S_IFREG)) return;
  if (is_own_entry(prefix, S_IFDIR) && !is_own_entry(prefix / "conda-meta", S_IFDIR)) remove_logged(prefix, "环境目录");
  if (const auto named = support::read_file_prefix(mark, 4096)) {
    const fs::path manifest(*named);
    // The path comes from the mark's content, so it is accepted only directly inside this data
    // root's .import: .import/a.yml passes, .import/sub/a.yml does not.
    const bool in_import_folder = manifest.parent_path() == prefix.parent_path().parent_path() / ".import";
    if (!named->empty() && in_import_folder && is_own_entry(manifest, S_IFREG)) remove_logged(manifest, "导入清单");
  }
  std::error_code ignored;
  // The mark goes last, so a process killed between these steps leaves it for the next pass to
  // find.
  fs::remove(mark, ignored);
}

}  // namespace

error::Result<InProgressMark> InProgressMark::place(const fs::path& prefix, const std::optional<fs::path>& manifest) {
  const fs::path mark = mark_of(prefix);
  std::error_code ec;
  fs::create_directories(mark.parent_path(), ec);
  const auto failure = [&mark](const std::string& reason) {
    return error::fail(
        error::AppError::io(fmt::format("无法写入环境创建标记 {}: {}", support::path_text(mark), reason)));
  };
  if (ec) return failure(ec.message());
  // Held until the path is in the set; otherwise a removal could see the new file first and take
  // it for stale.
  std::lock_guard hold(live_marks().mutex);
  // A link where the mark goes is replaced as an entry, never followed.
  fs::remove(mark, ec);
  // O_EXCL fails if an entry is still there, for example a non-empty folder that the removal could
  // not take away.
  const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failure(std::error_code(errno, std::generic_category()).message());
  const std::string named = manifest ? support::path_text(*manifest) : std::string();
  // Without a manifest this writes 0 of 0 bytes, which counts as written.
  const bool written = ::write(fd, named.data(), named.size()) == static_cast<ssize_t>(named.size());
  ::close(fd);
  if (!written) {
    fs::remove(mark, ec);
    return failure("short write");
  }
  live_marks().files.insert(mark);
  return InProgressMark(mark);
}

// A moved-from path has an unspecified value, so exchange empties it explicitly; the destructor
// relies on that to skip it.
InProgressMark::InProgressMark(InProgressMark&& other) noexcept : file_(std::exchange(other.file_, {})) {}

InProgressMark::~InProgressMark() {
  if (file_.empty()) return;
  std::lock_guard hold(live_marks().mutex);
  live_marks().files.erase(file_);
  std::error_code ignored;
  fs::remove(file_, ignored);
}

void remove_interrupted_creation(const fs::path& prefix) {
  std::lock_guard hold(live_marks().mutex);
  remove_stale_mark(mark_of(prefix), prefix);
}

void remove_interrupted_creations_at_start(const fs::path& data_dir) {
  std::lock_guard hold(live_marks().mutex);
  std::error_code ec;
  for (fs::directory_iterator it(marks_folder(data_dir), ec), end; !ec && it != end; it.increment(ec)) {
    remove_stale_mark(it->path(), data_dir / "envs" / it->path().filename());
  }
  // Constructing the iterator resets ec, so an error in the loop above does not stop this one. A
  // folder that does not exist gives no entries.
  for (fs::directory_iterator it(data_dir / ".import", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = support::path_text(it->path().filename());
    if (name.ends_with(kImportManifestSuffix) && is_own_entry(it->path(), S_IFREG))
      remove_logged(it->path(), "导入清单");
  }
}

}  // namespace tessellar::conda
