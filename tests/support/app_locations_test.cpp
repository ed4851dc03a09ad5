/*
 * Checks which folders the application uses under a given home, and how the XDG base variables
 * move them. The first two tests change the process environment, gather the computed paths into
 * one Folders value and compare strings, so the paths under /home/ada need not exist. The last
 * test works on real temporary folders instead, because the choice between a current and a legacy
 * folder depends on what is on disk.
 */
#include "support/app_locations.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support_lib/home_override.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::support {
namespace {

namespace fs = std::filesystem;

// Member order matters: current_folders and the case table both fill this by position, and since
// each member is a string, a swapped pair would still compile.
struct Folders {
  std::string settings, database, logs, data_root, cache, web_view_data, web_view_cache;
};

// Takes only the current half of the four places that also have a legacy one, so the legacy paths
// play no part in the first two tests.
Folders current_folders(const fs::path& home) {
  return {settings_folder_place(home).current.string(),
          database_folder_place(home).current.string(),
          log_folder_place(home).current.string(),
          data_root_place(home).current.string(),
          cache_folder(home).string(),
          web_view_data_folder(home).string(),
          web_view_cache_folder(home).string()};
}

TEST(AppLocations, FollowTheXdgVariablesAndIgnoreRelativeOnes) {
  struct Case {
    const char* name;
    // An empty string differs from nothing here: it sets the variables to "", which must give the
    // same defaults as leaving them unset.
    std::optional<std::string> value;  // one value for all four variables; nothing unsets them
    Folders expected;
  };
  // With one absolute base for all four variables, settings and cache both become /srv/ada
  // base/com.geo.tessellar, so this table cannot show which variable feeds which folder. The
  // relative value xdg/base must leave the defaults under /home/ada in place.
  const std::vector<Case> cases{
      {"unset",
       std::nullopt,
       {"/home/ada/.config/com.geo.tessellar", "/home/ada/.local/share/com.geo.tessellar/data",
        "/home/ada/.local/state/com.geo.tessellar/logs", "/home/ada/.local/share/Tessellar/env",
        "/home/ada/.cache/com.geo.tessellar", "/home/ada/.local/share/com.geo.tessellar/webview",
        "/home/ada/.cache/com.geo.tessellar/webview"}},
      {"empty",
       "",
       {"/home/ada/.config/com.geo.tessellar", "/home/ada/.local/share/com.geo.tessellar/data",
        "/home/ada/.local/state/com.geo.tessellar/logs", "/home/ada/.local/share/Tessellar/env",
        "/home/ada/.cache/com.geo.tessellar", "/home/ada/.local/share/com.geo.tessellar/webview",
        "/home/ada/.cache/com.geo.tessellar/webview"}},
      {"relative",
       "xdg/base",
       {"/home/ada/.config/com.geo.tessellar", "/home/ada/.local/share/com.geo.tessellar/data",
        "/home/ada/.local/state/com.geo.tessellar/logs", "/home/ada/.local/share/Tessellar/env",
        "/home/ada/.cache/com.geo.tessellar", "/home/ada/.local/share/com.geo.tessellar/webview",
        "/home/ada/.cache/com.geo.tessellar/webview"}},
      {"absolute",
       "/srv/ada base",
       {"/srv/ada base/com.geo.tessellar", "/srv/ada base/com.geo.tessellar/data",
        "/srv/ada base/com.geo.tessellar/logs", "/srv/ada base/Tessellar/env", "/srv/ada base/com.geo.tessellar",
        "/srv/ada base/com.geo.tessellar/webview", "/srv/ada base/com.geo.tessellar/webview"}},
  };
  for (const auto& c : cases) {
    // Made anew for each case and before the variables are set; the unset case sets none itself
    // and relies on this to start without them.
    const testing::HomeOverride home("/home/ada");
    if (c.value) {
      for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        ::setenv(variable, c.value->c_str(), 1);
      }
    }
    const Folders got = current_folders("/home/ada");
    EXPECT_EQ(got.settings, c.expected.settings) << c.name;
    EXPECT_EQ(got.database, c.expected.database) << c.name;
    EXPECT_EQ(got.logs, c.expected.logs) << c.name;
    EXPECT_EQ(got.data_root, c.expected.data_root) << c.name;
    EXPECT_EQ(got.cache, c.expected.cache) << c.name;
    EXPECT_EQ(got.web_view_data, c.expected.web_view_data) << c.name;
    EXPECT_EQ(got.web_view_cache, c.expected.web_view_cache) << c.name;
  }
}

TEST(AppLocations, EachVariableMovesOnlyItsOwnFolders) {
  // Only the state variable is set, so the logs must move while settings and data root, fed by
  // other variables, stay at their defaults.
  const testing::HomeOverride home("/home/ada");
  ::setenv("XDG_STATE_HOME", "/var/ada-state", 1);
  const Folders got = current_folders("/home/ada");
  EXPECT_EQ(got.logs, "/var/ada-state/com.geo.tessellar/logs");
  EXPECT_EQ(got.settings, "/home/ada/.config/com.geo.tessellar");
  EXPECT_EQ(got.data_root, "/home/ada/.local/share/Tessellar/env");
}

TEST(AppLocations, TheLegacyFolderIsUsedWhileItExistsAndTheCurrentOneDoesNot) {
  const fs::path root = testing::make_temp_dir("places");
  const FolderPlace place{root / "current", root / "legacy"};
  EXPECT_EQ(folder_in_use(place), place.current) << "neither exists";
  fs::create_directories(place.legacy);
  EXPECT_EQ(folder_in_use(place), place.legacy);
  // The legacy folder is still there at this point, so the answer changes back only because the
  // current one takes precedence.
  fs::create_directories(place.current);
  EXPECT_EQ(folder_in_use(place), place.current) << "both exist";
}

}  // namespace
}  // namespace tessellar::support
