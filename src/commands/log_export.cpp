#include "commands/log_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "logs/logger.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/unique_fd.hpp"
#include "support/xdg_dirs.hpp"

namespace tessellar::commands {
namespace {

namespace fs = std::filesystem;
using error::AppError;
using error::fail;
using error::Result;

constexpr std::string_view kEmptyFolderEntry = "README.txt";
constexpr std::string_view kEmptyFolderText = "Tessellar logs directory is empty.\n";
// 1980-01-01 00:00:00, the earliest date a ZIP entry can carry, in MS-DOS form.
constexpr zip_uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosMidnight = 0;

std::error_code last_error_code() { return {errno, std::system_category()}; }

AppError packing_error(std::string_view text) { return AppError::other(fmt::format("打包日志失败: {}", text)); }

Result<void> create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(AppError::from_io(ec));
  return {};
}

// The regular files directly inside `dir` (links to regular files included), in byte order of
// their names. Entries that cannot be read are skipped.
Result<std::vector<fs::path>> regular_files_in(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(AppError::from_io(ec));
  std::vector<fs::path> files;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code status_error;
    if (it->is_regular_file(status_error)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return files;
}

// An open file that the archive reads when it is written, a block at a time, up to where the
// file ends then. A read that fails ends the entry there and is kept for the export's answer.
struct StreamedFile {
  StreamedFile() { zip_error_init(&error); }
  ~StreamedFile() { zip_error_fini(&error); }
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;

  support::UniqueFd fd;
  std::shared_ptr<std::optional<std::error_code>> read_failure;
  zip_error_t error{};

  static zip_int64_t serve(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* file = static_cast<StreamedFile*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_READ:
        for (;;) {
          const ssize_t count = ::read(file->fd.get(), data, length);
          if (count >= 0) return count;
          if (errno == EINTR) continue;
          if (!*file->read_failure) *file->read_failure = last_error_code();
          return 0;
        }
      case ZIP_SOURCE_STAT:
        if (length < sizeof(zip_stat_t)) break;
        zip_stat_init(static_cast<zip_stat_t*>(data));
        return sizeof(zip_stat_t);
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&file->error, data, length);
      case ZIP_SOURCE_FREE: delete file; return 0;
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_SUPPORTS);
      default: break;
    }
    zip_error_set(&file->error, ZIP_ER_OPNOTSUPP, 0);
    return -1;
  }
};

// A ZIP archive being written. Discarding it unfinished still writes the entries added so far,
// so a failed export leaves a partial archive behind.
class ArchiveWriter {
 public:
  static Result<ArchiveWriter> create(const fs::path& path) {
    // Creating the file ourselves reports a failure as the system's own error text; a link at
    // the name is refused, and the archive is renamed over the file when it is finished.
    const support::UniqueFd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!created.valid()) return fail(AppError::from_io(last_error_code()));
    int code = 0;
    zip_t* archive = ::zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
      zip_error_t failure;
      ::zip_error_init_with_code(&failure, code);
      auto error = packing_error(::zip_error_strerror(&failure));
      ::zip_error_fini(&failure);
      return fail(std::move(error));
    }
    return ArchiveWriter(archive);
  }

  Result<void> add_text(std::string_view name, std::string_view static_text) {
    return add(name, ::zip_source_buffer(archive_.get(), static_text.data(), static_text.size(), 0));
  }

  // Opens the file now and reads it when the archive is written. A file that cannot be opened
  // or whose first byte cannot be read fails here, before anything after it is added.
  Result<void> add_file(std::string_view name, const fs::path& path) {
    auto file = std::make_unique<StreamedFile>();
    file->fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file->fd.valid()) return fail(AppError::from_io(last_error_code()));
    char probe = 0;
    if (::pread(file->fd.get(), &probe, 1, 0) < 0) return fail(AppError::from_io(last_error_code()));
    file->read_failure = read_failure_;
    zip_source_t* source = ::zip_source_function(archive_.get(), &StreamedFile::serve, file.get());
    if (source == nullptr) return fail(packing_error(::zip_strerror(archive_.get())));
    file.release();  // the source owns it now
    return add(name, source);
  }

  // Compresses the entries and writes the central directory.
  Result<void> finish() {
    zip_t* archive = archive_.release();
    if (::zip_close(archive) != 0) {
      auto error = packing_error(::zip_strerror(archive));
      ::zip_discard(archive);
      return fail(std::move(error));
    }
    if (*read_failure_) return fail(AppError::from_io(**read_failure_));
    return {};
  }

 private:
  struct CloseArchive {
    void operator()(zip_t* archive) const {
      if (::zip_close(archive) != 0) ::zip_discard(archive);
    }
  };

  explicit ArchiveWriter(zip_t* archive)
      : archive_(archive), read_failure_(std::make_shared<std::optional<std::error_code>>()) {}

  // Adds a deflated entry stamped 1980-01-01 00:00:00; the archive owns the source from here.
  Result<void> add(std::string_view name, zip_source_t* source) {
    zip_t* archive = archive_.get();
    if (source == nullptr) return fail(packing_error(::zip_strerror(archive)));
    const zip_int64_t index = ::zip_file_add(archive, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      ::zip_source_free(source);
      return fail(packing_error(::zip_strerror(archive)));
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (::zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 0) != 0 ||
        ::zip_file_set_dostime(archive, entry, kDosMidnight, kDosDate1980, 0) != 0) {
      return fail(packing_error(::zip_strerror(archive)));
    }
    return {};
  }

  std::unique_ptr<zip_t, CloseArchive> archive_;
  std::shared_ptr<std::optional<std::error_code>> read_failure_;
};

Result<void> pack_folder(ArchiveWriter& writer, const std::vector<fs::path>& files) {
  if (files.empty()) return writer.add_text(kEmptyFolderEntry, kEmptyFolderText);
  for (const auto& file : files) {
    if (auto added = writer.add_file(support::path_text(file.filename()), file); !added) return added;
  }
  return {};
}

}  // namespace

Result<std::string> open_log_directory(const shell::Opener& opener) {
  const auto dir = logs::app_log_dir();
  if (auto created = create_folder(dir); !created) return fail(std::move(created.error()));
  if (auto opened = opener.open_path(dir); !opened) {
    return fail(AppError::other(fmt::format("无法打开日志目录: {}", opened.error().detail)));
  }
  return support::path_text(dir);
}

Result<std::string> export_logs_zip(const shell::Opener& opener, const logs::Clock& now) {
  const auto log_dir = logs::app_log_dir();
  if (auto created = create_folder(log_dir); !created) return fail(std::move(created.error()));

  const auto archive_path =
      support::download_dir(logs::home_folder()) / fmt::format("Tessellar-logs-{}.zip", support::unix_seconds(now()));
  if (auto created = create_folder(archive_path.parent_path()); !created) return fail(std::move(created.error()));

  auto writer = ArchiveWriter::create(archive_path);
  if (!writer) return fail(std::move(writer.error()));
  auto files = regular_files_in(log_dir);
  if (!files) return fail(std::move(files.error()));
  // The current log gets the records a running task's output batch still holds.
  logs::flush();
  if (auto packed = pack_folder(*writer, *files); !packed) return fail(std::move(packed.error()));
  if (auto finished = writer->finish(); !finished) return fail(std::move(finished.error()));

  const auto answer = support::path_text(archive_path);
  logs::info("app", "日志已导出: {}", answer);
  opener.reveal_item(archive_path, [](error::Result<void> revealed) {
    if (!revealed) logs::warn("app", "日志已导出，但无法在文件管理器中定位: {}", revealed.error().detail);
  });
  return answer;
}

}  // namespace tessellar::commands
