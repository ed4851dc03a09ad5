#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessellar::shell {

// Where the calling page came from: our own URL scheme, or anything else.
enum class PageOrigin { Local, Remote };

// One grant of an operation: the window labels it holds for (exact labels) and whether only
// pages served by the application itself may use it.
struct GrantEntry {
  std::vector<std::string> window_labels;
  bool local_only = true;
};

// The compiled permission tables. Keys are operation keys "plugin:SERVICE|OP".
struct PermissionGrants {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
  // The opener's service-wide scope: URL patterns where "*" stands for any text.
  std::vector<std::string> opener_url_allow;
};

// The grants of this application: every operation the two windows may call.
PermissionGrants build_permission_grants();

// "plugin:" + service + "|" + operation.
std::string operation_key(std::string_view service, std::string_view operation);

// nullopt when the window may run the operation, else the refusal text
// "Command {} not allowed by ACL".
std::optional<std::string> shell_operation_refusal(const PermissionGrants& grants, std::string_view window_label,
                                                   PageOrigin origin, std::string_view key);

// nullopt when the opener may open the URL, else "Not allowed to open url {}".
std::optional<std::string> opener_url_refusal(const PermissionGrants& grants, std::string_view url);

// Glob match where "*" stands for any text (also empty) and every other character for itself.
bool matches_pattern(std::string_view pattern, std::string_view text);

}  // namespace tessellar::shell
