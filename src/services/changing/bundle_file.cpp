/*
 * Turns finished bundle text into a file on disk and answers where it landed.
 * resolve_and_write_bundle first lets choose_target settle the path, then creates the folder,
 * writes through a partial file and last asks the opener to reveal the result. Each step returns
 * its error at once, so the reveal is reached only after a completed rename, and write_failure
 * words the message by the step that failed.
 */
#include "services/changing/bundle_file.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "services/dashboard/conda/manifests/export_file.hpp"
#include "shell/opener.hpp"
#include "support/atomic_file.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace tessellar::changing {
namespace {

namespace fs = std::filesystem;
using error::AppError;

// The trimmed explicit path with the extension enforced (letter case aside), or the free name
// in the Downloads folder.
error::Result<fs::path> choose_target(const BundleTarget& target) {
  if (target.output_path) {
    // A blank path falls through to the Downloads choice, as if none had been given.
    if (const auto trimmed = support::trim_unicode(*target.output_path); !trimmed.empty()) {
      if (support::holds_nul(trimmed)) return error::fail(AppError::io(std::string(support::kNulPathRefusal)));
      fs::path path{std::string(trimmed)};
      const auto extension = path.extension().string();
      // The size test turns away a bare trailing dot, whose extension is just ".". For "vqn",
      // "a.VQN" stays as typed, while "a.zip" and "a" both become "a.vqn".
      const bool kept = extension.size() > 1 && support::is_valid_utf8(extension) &&
                        support::equals_ignore_ascii_case(std::string_view(extension).substr(1), target.extension);
      if (!kept) path.replace_extension(std::string(target.extension));
      return path;
    }
  }
  if (!target.save_to_downloads) {
    return error::fail(AppError::other("未指定 outputPath，且未启用 saveToDownloads"));
  }
  const fs::path name{std::string(target.default_file_name)};
  const auto extension = name.extension().string();
  // The dot is cut off here; an empty extension needs offset 0, because substr(1) on an empty view
  // throws.
  return conda::downloads_target(name.stem().string(), std::string_view(extension).substr(extension.empty() ? 0 : 1));
}

AppError write_failure(const support::AtomicWriteFailure& failure, const fs::path& partial, const fs::path& target) {
  const auto partial_text = support::path_text(partial);
  const auto reason = failure.error.message();
  switch (failure.step) {
    case support::AtomicWriteStep::CreateTemporary:
      return AppError::io(fmt::format("创建临时导出包失败 {}: {}", partial_text, reason));
    case support::AtomicWriteStep::Write:
      return AppError::io(fmt::format("写入临时导出包失败 {}: {}", partial_text, reason));
    case support::AtomicWriteStep::Sync:
      return AppError::io(fmt::format("同步临时导出包失败 {}: {}", partial_text, reason));
    case support::AtomicWriteStep::Rename: break;
  }
  return AppError::io(fmt::format("提交导出包失败 {} → {}: {}", partial_text, support::path_text(target), reason));
}

}  // namespace

error::Result<std::string> resolve_and_write_bundle(std::string_view text, const BundleTarget& target,
                                                    const shell::Opener& opener) {
  auto path = choose_target(target);
  if (!path) return error::fail(std::move(path.error()));
  // A bare file name has no parent folder, so there is nothing to create.
  if (const auto folder = path->parent_path(); !folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      return error::fail(
          AppError::io(fmt::format("无法创建导出目录 {}: {}", support::path_text(folder), ec.message())));
    }
  }
  // For "a.vqn" this gives "a.vqn.partial" in the same folder, so the rename stays within one
  // directory.
  auto partial = *path;
  partial.replace_extension(fmt::format("{}.partial", target.extension));
  // Renamed over the target in one step: a failed write or rename keeps the previous bundle.
  if (auto written = support::replace_file_through(partial, *path, text); !written) {
    return error::fail(write_failure(written.error(), partial, *path));
  }
  opener.reveal_item(*path, [](const error::Result<void>&) {});
  return support::path_text(*path);
}

}  // namespace tessellar::changing
