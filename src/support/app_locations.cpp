/*
 * Builds the path pairs for the application's folders from a home folder and picks the one in use.
 * Each place function joins an XDG base or the old Library tree with fixed names and touches no
 * disk; folder_in_use then looks at the file system on each call, so its answer can change once a
 * folder has been moved.
 */
#include "support/app_locations.hpp"

#include "support/xdg_dirs.hpp"

namespace tessellar::support {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProductFolder = "Tessellar";

fs::path legacy_support_folder(const fs::path& home) { return home / "Library" / "Application Support"; }

fs::path identifier_below(XdgBase base, const fs::path& home) {
  return xdg_base_dir(base, home) / std::string(kAppIdentifier);
}

bool is_there(const fs::path& path) {
  // The error_code overload keeps a failed lookup from throwing; a link counts as there even when
  // its target is gone.
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A link that leads nowhere yet does not hold the folder: until the move fills its target, the
// legacy folder stays in use.
bool holds_folder(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

}  // namespace

FolderPlace settings_folder_place(const fs::path& home) {
  return {identifier_below(XdgBase::Config, home), legacy_support_folder(home) / std::string(kAppIdentifier)};
}

FolderPlace database_folder_place(const fs::path& home) {
  return {identifier_below(XdgBase::Data, home) / "data",
          legacy_support_folder(home) / std::string(kAppIdentifier) / "data"};
}

FolderPlace log_folder_place(const fs::path& home) {
  return {identifier_below(XdgBase::State, home) / "logs",
          legacy_support_folder(home) / std::string(kProductFolder) / "logs"};
}

FolderPlace data_root_place(const fs::path& home) {
  // Both places use the product folder here, not the identifier.
  return {xdg_base_dir(XdgBase::Data, home) / std::string(kProductFolder) / "env",
          legacy_support_folder(home) / std::string(kProductFolder) / "env"};
}

fs::path cache_folder(const fs::path& home) { return identifier_below(XdgBase::Cache, home); }

fs::path web_view_data_folder(const fs::path& home) { return identifier_below(XdgBase::Data, home) / "webview"; }

fs::path web_view_cache_folder(const fs::path& home) { return cache_folder(home) / "webview"; }

fs::path folder_in_use(const FolderPlace& place) {
  // With both folders present, or neither, current wins. A legacy folder beside a dangling current
  // link gives legacy.
  return is_there(place.legacy) && !holds_folder(place.current) ? place.legacy : place.current;
}

}  // namespace tessellar::support
