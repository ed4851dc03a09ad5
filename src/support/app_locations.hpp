#pragma once

// Where the application's own folders live on Linux (the XDG base folders) and where they lived
// before (below Library/Application Support in the home folder), and which of the two is in use.

#include <filesystem>
#include <string_view>

namespace tessellar::support {

// Names the configuration and data folders; fixed so that settings are never orphaned.
inline constexpr std::string_view kAppIdentifier = "com.geo.tessellar";

// One of the application's folders: its place now and its place before.
struct FolderPlace {
  std::filesystem::path current;
  std::filesystem::path legacy;
};

// The settings folder: <config base>/com.geo.tessellar.
FolderPlace settings_folder_place(const std::filesystem::path& home);
// The database's folder "data": <data base>/com.geo.tessellar/data.
FolderPlace database_folder_place(const std::filesystem::path& home);
// The log folder: <state base>/com.geo.tessellar/logs.
FolderPlace log_folder_place(const std::filesystem::path& home);
// The boot volume's data root: <data base>/Tessellar/env.
FolderPlace data_root_place(const std::filesystem::path& home);

// The caches of the boot volume: <cache base>/com.geo.tessellar. They never move: a cache lost
// is only fetched again.
std::filesystem::path cache_folder(const std::filesystem::path& home);

// The web view's own storage (local storage, its databases) and its cache:
// <data base>/com.geo.tessellar/webview and <cache base>/com.geo.tessellar/webview.
std::filesystem::path web_view_data_folder(const std::filesystem::path& home);
std::filesystem::path web_view_cache_folder(const std::filesystem::path& home);

// The legacy folder while it exists and the current one does not (a move that failed, or a data
// root whose environments cannot move), else the current folder.
std::filesystem::path folder_in_use(const FolderPlace& place);

}  // namespace tessellar::support
