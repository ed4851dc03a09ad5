/*
 * Picks a name in the download folder that is not in use, and writes exported text to that or any
 * other path: parent folders first, then the file, then its display in the file manager.
 */
#include "services/dashboard/conda/manifests/export_file.hpp"

#include <fmt/format.h>

#include "logs/log_files.hpp"
#include "shell/opener.hpp"
#include "support/file_write.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/xdg_dirs.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

constexpr int kLastNumberedCopy = 999;

bool is_taken(const fs::path& path) {
  std::error_code ec;
  // This overload reports trouble through `ec` and returns false, so a path that cannot be
  // examined counts as free and the write brings the error to light.
  return fs::exists(path, ec);
}

}  // namespace

fs::path downloads_target(std::string_view stem, std::string_view extension) {
  const fs::path folder = support::download_dir(logs::home_folder());
  const fs::path candidate = folder / fmt::format("{}.{}", stem, extension);
  if (!is_taken(candidate)) return candidate;
  for (int number = 2; number <= kLastNumberedCopy; ++number) {
    auto numbered = folder / fmt::format("{}-{}.{}", stem, number, extension);
    if (!is_taken(numbered)) return numbered;
  }
  return folder / fmt::format("{}-{}.{}", stem, support::unix_seconds_now(), extension);
}

error::Result<void> write_and_reveal(const fs::path& path, std::string_view content, std::string_view file_kind,
                                     const shell::Opener& opener) {
  // System calls end a path at a NUL, so the file would land under a shorter name; the refusal
  // comes before any folder is made.
  if (support::holds_nul(path.native())) return error::fail(error::AppError::io(std::string(support::kNulPathRefusal)));
  // A bare file name has an empty parent, and there is no folder to create for it.
  if (const auto folder = path.parent_path(); !folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      return error::fail(
          error::AppError::io(fmt::format("无法创建导出目录 {}: {}", support::path_text(folder), ec.message())));
    }
  }
  if (auto written = support::write_whole_file(path, content); !written) {
    return error::fail(error::AppError::io(
        fmt::format("写入 {} 失败 {}: {}", file_kind, support::path_text(path), written.error().message())));
  }
  opener.reveal_item(path, [](const error::Result<void>&) {});
  return {};
}

}  // namespace tessellar::conda
