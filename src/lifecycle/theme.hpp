#pragma once

#include <string>
#include <string_view>

#include "shell/app_handle.hpp"
#include "shell/shell.hpp"

namespace tessellar::lifecycle {

inline constexpr std::string_view kThemeChangedEvent = "app-theme-changed";

// One theme state handed from operation to operation; also the body of "app-theme-changed".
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

// "dark" or "light" from the window's appearance; "light" with a warning when it cannot be read.
std::string detect_system_theme(const shell::Window& window);

// The frame appearance for a preference: fixed themes fix it, "system" follows the system.
shell::NativeTheme native_theme_for(std::string_view preference, std::string_view resolved_theme);

// Best effort: a refusal of the window is logged.
void apply_native_window_theme(shell::Window& window, std::string_view preference, std::string_view resolved_theme);

// Best effort: sends "app-theme-changed" to every window; a refusal is logged.
void emit_theme_changed(const shell::AppHandle& app, const ThemeSnapshot& snapshot);

// Re-applies the stored preference to the main window and announces it; writes nothing.
void sync_theme_from_settings(const shell::AppHandle& app);

}  // namespace tessellar::lifecycle
