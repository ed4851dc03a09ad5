/*
 * Table tests for the two steps from stored text to the theme in use: normalising the preference,
 * then combining it with the system theme. The second step is given only values that the first can
 * return.
 */
#include "lifecycle/theme.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support_lib/captured_log.hpp"

namespace tessellar::lifecycle {
namespace {

TEST(NormalizeThemePreference, AcceptsTheFourValuesTrimmedAndFallsBackToSystem) {
  struct Case {
    std::string stored;
    std::string expected;
    std::vector<std::string> warnings;
  };
  // Empty or blank text falls back to "system" silently; other unknown text also logs a warning.
  // The warning quotes the trimmed text, so " sepia " is reported as "sepia".
  const std::vector<Case> cases = {
      {"system", "system", {}},
      {"light", "light", {}},
      {"  dark  ", "dark", {}},
      {"early_bird", "early_bird", {}},
      {"", "system", {}},
      {" \t ", "system", {}},
      {"Dark", "system", {"非法主题偏好 \"Dark\"，回退为 system"}},
      {" sepia ", "system", {"非法主题偏好 \"sepia\"，回退为 system"}},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps earlier warnings out of the comparison.
    testing::CapturedLog log;
    EXPECT_EQ(normalize_theme_preference(c.stored), c.expected) << c.stored;
    EXPECT_EQ(log.messages("lifecycle"), c.warnings) << c.stored;
  }
}

TEST(ResolveTheme, FixedPreferencesWinAndSystemFollowsTheSystem) {
  struct Case {
    std::string preference;
    std::string system;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"system", "dark", "dark"}, {"system", "light", "light"},         {"light", "dark", "light"},
      {"dark", "light", "dark"},  {"early_bird", "dark", "early_bird"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_theme(c.preference, c.system), c.expected) << c.preference << "/" << c.system;
  }
}

}  // namespace
}  // namespace tessellar::lifecycle
