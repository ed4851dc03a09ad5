#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets/asset_table.hpp"
#include "shell/config/permission_grants.hpp"
#include "shell/shell.hpp"
#include "support/semver.hpp"

namespace tessellar::shell {

// The options of one application window (sizes in logical points).
struct WindowRecord {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  std::optional<int> x, y;
  bool center = false;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool decorations = true;
  std::string title_bar_style = "Visible";  // "Visible" or "Overlay"
  bool hidden_title = false;
  std::optional<std::pair<int, int>> traffic_light_position;
  bool transparent = false;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
};

struct SecurityConfig {
  std::optional<std::string> content_security_policy;
  bool freeze_prototype = false;
  bool global_shell_object = false;
  bool asset_protocol = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public key file
};

struct ShellConfig {
  std::string product_name;
  std::string identifier;  // names the configuration and data folders
  std::vector<WindowRecord> windows;
  SecurityConfig security;
  UpdaterConfig updater;
};

struct PackageInfo {
  std::string name;
  support::SemanticVersion version;
  std::string version_text;
  std::string description;
};

// Everything the shell knows about the application, fixed when the program is built.
struct AppContext {
  ShellConfig config;
  PackageInfo package;
  const EmbeddedAsset* window_icon = nullptr;  // PNG, compressed like the front end
  AssetTable assets;
  PermissionGrants grants;
};

// The compiled context, given the front-end table and the shell's icons. A constant that fails
// to parse is a programming error and panics.
AppContext build_app_context(const AssetTable& assets, const AssetTable& shell_icons);

// The main window of the compiled configuration: "main", "index.html", created hidden.
WindowRecord main_window_record();

// The fields of a window record that the shell interface creates windows from.
WindowConfig window_config_of(const WindowRecord& record);

// The context's window with this label, or nullptr.
const WindowRecord* find_window_config(const ShellConfig& config, std::string_view label);

}  // namespace tessellar::shell
