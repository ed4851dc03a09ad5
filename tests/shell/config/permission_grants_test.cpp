/*
 * Checks the table that decides which shell operations a page may call and which addresses it may
 * open. build_permission_grants makes the table, and both refusal functions read it and return
 * either nothing, meaning allowed, or the text of the refusal. matches_pattern is the wildcard
 * comparison, tested here on its own.
 */
#include "shell/config/permission_grants.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace tessellar::shell {
namespace {

const PermissionGrants& grants() {
  // Built at the first call and shared by the tests. It is never deleted, so the reference stays
  // valid while other statics are destroyed at exit.
  static const auto& built = *new PermissionGrants(build_permission_grants());
  return built;
}

TEST(PermissionGrants, TableHoldsEveryGrantOnce) {
  // Counts grants apart from keys, as one operation can hold several: is_maximized has two, which
  // leaves 126 grants for the other 126 keys and makes 128 in all.
  size_t entries = 0;
  for (const auto& [key, list] : grants().allowed) entries += list.size();
  EXPECT_EQ(grants().allowed.size(), 127u);
  EXPECT_EQ(entries, 128u);
  EXPECT_EQ(grants().allowed.at("plugin:window|is_maximized").size(), 2u);
  EXPECT_TRUE(grants().denied.empty());
}

TEST(PermissionGrants, WindowOperationOriginDecidesTheCall) {
  constexpr auto kLocal = PageOrigin::Local;
  constexpr auto kRemote = PageOrigin::Remote;
  struct Case {
    const char* window;
    const char* key;
    PageOrigin origin;
    bool allowed;
  };
  // Window label, origin and operation must all match, letter case included. The rows change one
  // of them at a time: plugin:event|listen is allowed for a local "main" and refused for a remote
  // page, for "other", for "Main" and for an empty label. An operation outside the table, such as
  // get_settings, is refused too, and the message does not tell which part failed.
  for (const Case& c : std::vector<Case>{
           {"main", "plugin:event|listen", kLocal, true},
           {"settings", "plugin:event|emit", kLocal, true},
           {"main", "plugin:webview|create_webview_window", kLocal, true},
           {"main", "plugin:window|get_all_windows", kLocal, true},
           {"settings", "plugin:window|set_title", kLocal, true},
           {"settings", "plugin:window|close", kLocal, true},
           {"settings", "plugin:window|start_dragging", kLocal, true},
           {"main", "plugin:window|internal_toggle_maximize", kLocal, true},
           {"main", "plugin:window|toggle_maximize", kLocal, true},
           {"main", "plugin:updater|download_and_install", kLocal, true},
           {"main", "plugin:process|restart", kLocal, true},
           {"settings", "plugin:opener|open_url", kLocal, true},
           {"main", "plugin:notification|request_permission", kLocal, true},
           {"main", "plugin:resources|close", kLocal, true},
           {"main", "plugin:window|maximize", kLocal, false},
           {"main", "plugin:window|set_min_size", kLocal, false},
           {"settings", "plugin:window|set_size", kLocal, false},
           {"settings", "plugin:window|set_position", kLocal, false},
           {"main", "plugin:window|create", kLocal, false},
           {"main", "plugin:opener|open_path", kLocal, false},
           {"main", "plugin:app|app_hide", kLocal, false},
           {"main", "plugin:webview|print", kLocal, false},
           {"main", "plugin:event|listen", kRemote, false},
           {"settings", "plugin:window|close", kRemote, false},
           {"other", "plugin:event|listen", kLocal, false},
           {"other", "plugin:window|close", kLocal, false},
           {"Main", "plugin:event|listen", kLocal, false},
           {"", "plugin:event|listen", kLocal, false},
           {"main", "plugin:event|Listen", kLocal, false},
           {"main", "get_settings", kLocal, false},
       }) {
    auto refusal = shell_operation_refusal(grants(), c.window, c.origin, c.key);
    if (c.allowed) {
      EXPECT_FALSE(refusal) << c.window << " " << c.key;
    } else {
      ASSERT_TRUE(refusal) << c.window << " " << c.key;
      EXPECT_EQ(*refusal, std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

TEST(PermissionGrants, OpenerScopeAllowsWebMailAndTelephoneOnly) {
  for (const char* url :
       {"https://example.org/a?b=c", "http://localhost:8080/", "mailto:lab@example.org", "tel:+41123", "https://"}) {
    EXPECT_FALSE(opener_url_refusal(grants(), url)) << url;
  }
  // The address is compared as written, with no trimming and no change of case, so a leading space
  // or an upper-case HTTPS is refused although a browser would accept both.
  for (const char* url : {"file:///etc/passwd", "tessellar://localhost/index.html", "javascript:alert(1)",
                          "HTTPS://example.org", "ftp://example.org", " https://example.org", ""}) {
    auto refusal = opener_url_refusal(grants(), url);
    ASSERT_TRUE(refusal) << url;
    EXPECT_EQ(*refusal, std::string("Not allowed to open url ") + url);
  }
}

TEST(PermissionGrants, PatternStarMatchesAnyText) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // The text between stars must appear in order, and a pattern without a star at its end must
  // reach the end of the text. For a*b*c, "axxbyyc" fits, while "axxcyyb" fails because no c
  // follows the b. In the same way a*c refuses "abcd", whose last letter is left over. A star also
  // matches nothing at all.
  for (const Case& c : std::vector<Case>{{"a*", "a", true},
                                         {"a*", "abc", true},
                                         {"*c", "abc", true},
                                         {"a*c", "abbbc", true},
                                         {"a*c", "abcd", false},
                                         {"a*b*c", "axxbyyc", true},
                                         {"a*b*c", "axxcyyb", false},
                                         {"abc", "abc", true},
                                         {"abc", "abcd", false},
                                         {"*", "", true},
                                         {"", "", true},
                                         {"", "a", false}}) {
    EXPECT_EQ(matches_pattern(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
}  // namespace tessellar::shell
