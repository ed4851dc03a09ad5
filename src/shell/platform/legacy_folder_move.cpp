#include "shell/platform/legacy_folder_move.hpp"

#include <fmt/format.h>

#include "support/app_locations.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace tessellar::shell::platform {
namespace {

namespace fs = std::filesystem;

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Copies `from` next to `to` and renames the copy into place, so `to` appears whole or not at all.
std::error_code copy_into_place(const fs::path& from, const fs::path& to) {
  const fs::path partial = to.parent_path() / (to.filename().string() + ".moving");
  std::error_code ec;
  fs::remove_all(partial, ec);
  ec.clear();
  fs::copy(from, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (!ec) fs::rename(partial, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(partial, ignored);
  }
  return ec;
}

void move_one(const support::FolderPlace& place, std::vector<FolderMoveNote>& notes) {
  // A link to a folder not made yet is a place chosen for the folder: the move fills it.
  const fs::path destination = support::dangling_link_target_or_same(place.current);
  if (!entry_exists(place.legacy) || entry_exists(destination)) return;
  const std::string from = support::path_text(place.legacy);
  const std::string to = support::path_text(place.current);
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (!ec) {
    fs::rename(place.legacy, destination, ec);
    if (!ec) {
      notes.push_back({logs::Level::Info, fmt::format("已迁移 {} → {}", from, to)});
      return;
    }
    ec = copy_into_place(place.legacy, destination);
  }
  if (ec) {
    notes.push_back({logs::Level::Warn, fmt::format("迁移 {} → {} 失败，继续使用原位置: {}", from, to, ec.message())});
    return;
  }
  fs::remove_all(place.legacy, ec);
  if (ec) {
    notes.push_back({logs::Level::Warn, fmt::format("已复制 {} → {}，但原位置未能删除: {}", from, to, ec.message())});
    return;
  }
  notes.push_back({logs::Level::Info, fmt::format("已迁移 {} → {}", from, to)});
}

}  // namespace

std::vector<FolderMoveNote> move_legacy_folders(const fs::path& home) {
  std::vector<FolderMoveNote> notes;
  // The database leaves the shared identifier folder first, so that what remains of it is the
  // settings folder; while the database stays behind, the settings stay with it.
  move_one(support::database_folder_place(home), notes);
  if (!entry_exists(support::database_folder_place(home).legacy)) move_one(support::settings_folder_place(home), notes);
  move_one(support::log_folder_place(home), notes);
  return notes;
}

}  // namespace tessellar::shell::platform
