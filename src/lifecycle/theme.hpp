#pragma once

#include <string>
#include <string_view>

namespace tessellar::lifecycle {

inline constexpr std::string_view kThemeChangedEvent = "app-theme-changed";

// One theme state handed from operation to operation.
struct ThemeSnapshot {
  std::string preference;  // a normalised preference
  std::string system_theme;
  std::string resolved_theme;
};

// "system", "light", "dark" or "early_bird": the trimmed text when it is one of them
// (case-sensitively), else "system" with a warning (none for an empty text).
std::string normalize_theme_preference(std::string_view stored);

// The preference when it names a fixed theme, the system theme otherwise.
std::string resolve_theme(std::string_view preference, std::string_view system_theme);

}  // namespace tessellar::lifecycle
