#include "logs/log_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "logs/logger.hpp"
#include "support/file_read.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace tessellar::logs {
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

AppError last_io_error() { return AppError::from_io(std::error_code(errno, std::system_category())); }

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

// A ZIP archive being written. Discarding it unfinished still writes the entries added so far,
// so a failed export leaves a partial archive behind.
class ArchiveWriter {
 public:
  static Result<ArchiveWriter> create(const fs::path& path) {
    // Creating the file ourselves reports a failure as the system's own error text.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(last_io_error());
    ::close(fd);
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

  // Adds a deflated entry stamped 1980-01-01 00:00:00.
  Result<void> add(const std::string& name, std::string content) {
    // The archive reads the bytes only when it is finished, so they stay here until then.
    const auto& bytes = contents_->emplace_back(std::move(content));
    zip_t* archive = archive_.get();
    zip_source_t* source = ::zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (source == nullptr) return fail(packing_error(::zip_strerror(archive)));
    const zip_int64_t index = ::zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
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

  // Compresses the entries and writes the central directory.
  Result<void> finish() {
    zip_t* archive = archive_.release();
    if (::zip_close(archive) == 0) return {};
    auto error = packing_error(::zip_strerror(archive));
    ::zip_discard(archive);
    return fail(std::move(error));
  }

 private:
  struct CloseArchive {
    void operator()(zip_t* archive) const {
      if (::zip_close(archive) != 0) ::zip_discard(archive);
    }
  };

  explicit ArchiveWriter(zip_t* archive) : contents_(std::make_unique<std::deque<std::string>>()), archive_(archive) {}

  // Declared before the archive: the archive is closed, reading the contents, before they go.
  std::unique_ptr<std::deque<std::string>> contents_;
  std::unique_ptr<zip_t, CloseArchive> archive_;
};

Result<void> pack_folder(ArchiveWriter& writer, const std::vector<fs::path>& files) {
  if (files.empty()) return writer.add(std::string(kEmptyFolderEntry), std::string(kEmptyFolderText));
  for (const auto& file : files) {
    auto content = support::read_whole_file(file);
    if (!content) return fail(AppError::from_io(content.error()));
    if (auto added = writer.add(support::path_text(file.filename()), std::move(*content)); !added) return added;
  }
  return {};
}

}  // namespace

Result<std::string> open_log_directory(const shell::Opener& opener) {
  const auto dir = app_log_dir();
  if (auto created = create_folder(dir); !created) return fail(std::move(created.error()));
  if (auto opened = opener.open_path(dir); !opened) {
    return fail(AppError::other(fmt::format("无法打开日志目录: {}", opened.error().detail)));
  }
  return support::path_text(dir);
}

Result<std::string> export_logs_zip(const shell::Opener& opener, const Clock& now) {
  const auto log_dir = app_log_dir();
  if (auto created = create_folder(log_dir); !created) return fail(std::move(created.error()));

  const auto archive_path =
      home_folder() / "Downloads" / fmt::format("Tessellar-logs-{}.zip", support::unix_seconds(now()));
  if (auto created = create_folder(archive_path.parent_path()); !created) return fail(std::move(created.error()));

  auto writer = ArchiveWriter::create(archive_path);
  if (!writer) return fail(std::move(writer.error()));
  auto files = regular_files_in(log_dir);
  if (!files) return fail(std::move(files.error()));
  if (auto packed = pack_folder(*writer, *files); !packed) return fail(std::move(packed.error()));
  if (auto finished = writer->finish(); !finished) return fail(std::move(finished.error()));

  if (auto revealed = opener.reveal_item(archive_path); !revealed) {
    return fail(AppError::other(fmt::format("日志已导出，但无法在文件管理器中定位: {}", revealed.error().detail)));
  }
  const auto answer = support::path_text(archive_path);
  info("app", "日志已导出: {}", answer);
  return answer;
}

}  // namespace tessellar::logs
