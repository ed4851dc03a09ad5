/*
 * Decides which shell operations a page may call and which URLs the opener may open.
 * build_permission_grants expands a fixed table of services and operations into a map from
 * operation key to grant entries, and shell_operation_refusal looks a call up by key, window label
 * and page origin. What is not listed is refused. URLs go through a separate list of patterns and
 * matches_pattern. Both checks return the refusal text, or nullopt when the call may go ahead.
 */
#include "shell/config/permission_grants.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tessellar::shell {
namespace {

struct ServiceOperations {
  std::string_view service;
  std::vector<std::string_view> operations;
};

// The union of the default sets of the shell's core areas and of the logging, notification,
// opener, process and updater services, plus the single window grants the pages need.
// clang-format off
const std::vector<ServiceOperations>& granted_operations() {
  // Allocated once and never freed, so no destructor runs at exit and the reference stays usable
  // until the process ends.
  static const auto& table = *new std::vector<ServiceOperations>{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"log", {"log"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
      "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_focus",
      "set_title", "show", "start_dragging", "theme", "title", "toggle_maximize", "unminimize"}},
  };
  return table;
}
// clang-format on

// Granted both by the window area's default set and as a single grant.
constexpr std::string_view kTwiceGranted = "plugin:window|is_maximized";

// Each grant receives a copy of this entry, which limits it to these two labels and to local
// pages.
const GrantEntry& both_windows() {
  static const auto& entry = *new GrantEntry{{"main", "settings"}, true};
  return entry;
}

// Labels are compared for equality; a "*" has no special meaning here, unlike in the URL patterns.
bool entry_admits(const GrantEntry& entry, std::string_view label, PageOrigin origin) {
  if (entry.local_only && origin != PageOrigin::Local) return false;
  return std::any_of(entry.window_labels.begin(), entry.window_labels.end(),
                     [&](const std::string& pattern) { return pattern == label; });
}

bool listed_for(const std::map<std::string, std::vector<GrantEntry>, std::less<>>& table, std::string_view key,
                std::string_view label, PageOrigin origin) {
  // std::less<> on the map lets a string_view be looked up without building a std::string.
  auto it = table.find(key);
  if (it == table.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const GrantEntry& entry) { return entry_admits(entry, label, origin); });
}

}  // namespace

std::string operation_key(std::string_view service, std::string_view operation) {
  return fmt::format("plugin:{}|{}", service, operation);
}

PermissionGrants build_permission_grants() {
  PermissionGrants grants;
  for (const auto& [service, operations] : granted_operations()) {
    // operator[] creates the list on first use, so "window" and "show" end up as an entry under
    // "plugin:window|show".
    for (auto operation : operations) grants.allowed[operation_key(service, operation)].push_back(both_windows());
  }
  // This key then holds two equal entries. One admitting entry is enough, so the answer stays the
  // same.
  grants.allowed[std::string(kTwiceGranted)].push_back(both_windows());
  grants.opener_url_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return grants;
}

std::optional<std::string> shell_operation_refusal(const PermissionGrants& grants, std::string_view window_label,
                                                   PageOrigin origin, std::string_view key) {
  // A matching denial outweighs any grant, and a key found in neither table is refused.
  // build_permission_grants leaves the denied table empty.
  if (listed_for(grants.allowed, key, window_label, origin) && !listed_for(grants.denied, key, window_label, origin)) {
    return std::nullopt;
  }
  return fmt::format("Command {} not allowed by ACL", key);
}

std::optional<std::string> opener_url_refusal(const PermissionGrants& grants, std::string_view url) {
  for (const auto& pattern : grants.opener_url_allow) {
    if (matches_pattern(pattern, url)) return std::nullopt;
  }
  return fmt::format("Not allowed to open url {}", url);
}

// Matching "a*bc" against "abbc", the star first stands for nothing, so "b" matches and "c" fails
// on the second "b"; the star then takes one "b" and the rest fits.
bool matches_pattern(std::string_view pattern, std::string_view text) {
  // Iterative glob with one backtrack point: linear in practice, no recursion.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Only the latest star is retried: whatever an earlier one could take in addition, the later
      // one can take as well.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so anything but stars left in the pattern means no match.
  return p == pattern.size();
}

}  // namespace tessellar::shell
