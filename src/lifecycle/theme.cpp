/*
 * Works out which theme the main window should show and tells the window and the event's listeners
 * about it. The stored preference is normalised, combined with the system theme read from the
 * window, and the result goes first to the native frame and then out as an event. A ThemeSnapshot
 * carries the values between these steps; nothing is kept between calls. Window and event failures
 * are logged and do not stop the later steps.
 */
#include "lifecycle/theme.hpp"

#include "config/global_config_state.hpp"
#include "lifecycle/main_window.hpp"
#include "logs/logger.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"

// These strings are the keys of the event body, so renaming a member leaves the payload unchanged
// while editing a string changes it for every listener.
TESSELLAR_JSON_LOCAL_RECORD(tessellar::lifecycle::ThemeSnapshot, field("preference", &R::preference),
                            field("systemTheme", &R::system_theme), field("resolvedTheme", &R::resolved_theme));

namespace tessellar::lifecycle {
namespace {

constexpr std::string_view kSystem = "system";

bool is_fixed_theme(std::string_view preference) {
  return preference == "light" || preference == "dark" || preference == "early_bird";
}

}  // namespace

std::string normalize_theme_preference(std::string_view stored) {
  const std::string_view trimmed = support::trim_unicode(stored);
  if (trimmed.empty()) return std::string(kSystem);
  if (trimmed == kSystem || is_fixed_theme(trimmed)) return std::string(trimmed);
  logs::warn("lifecycle", "非法主题偏好 {}，回退为 system", support::debug_quoted(trimmed));
  return std::string(kSystem);
}

// Matches the preference exactly, so it has to be normalised first: " dark " would count as no
// fixed theme and yield the system theme. With a dark system, "system" gives "dark" and
// "early_bird" stays "early_bird".
std::string resolve_theme(std::string_view preference, std::string_view system_theme) {
  return std::string(is_fixed_theme(preference) ? preference : system_theme);
}

std::string detect_system_theme(const shell::Window& window) {
  auto appearance = window.appearance();
  if (!appearance) {
    logs::warn("lifecycle", "读取系统主题失败: {}，按 light 回退", appearance.error().message);
    return "light";
  }
  return *appearance == shell::Appearance::Dark ? "dark" : "light";
}

shell::NativeTheme native_theme_for(std::string_view preference, std::string_view resolved_theme) {
  if (preference == "dark") return shell::NativeTheme::Dark;
  if (preference == "light" || preference == "early_bird") return shell::NativeTheme::Light;
  // "system" is passed on as FollowSystem, not as the resolved value, which would pin the frame to
  // one appearance.
  if (preference == kSystem) return shell::NativeTheme::FollowSystem;
  // Reached only by a preference outside the four known ones, which a normalised preference never
  // is.
  return resolved_theme == "dark" ? shell::NativeTheme::Dark : shell::NativeTheme::Light;
}

void apply_native_window_theme(shell::Window& window, std::string_view preference, std::string_view resolved_theme) {
  if (auto applied = window.set_native_theme(native_theme_for(preference, resolved_theme)); !applied) {
    logs::warn("lifecycle", "设置原生窗口主题失败: {}", applied.error().message);
  }
}

void emit_theme_changed(const shell::AppHandle& app, const ThemeSnapshot& snapshot) {
  if (auto sent = app.emit(kThemeChangedEvent, support::dump_compact(support::to_json(snapshot))); !sent) {
    logs::warn("lifecycle", "派发 app-theme-changed 失败: {}", sent.error().message);
  }
}

void sync_theme_from_settings(const shell::AppHandle& app) {
  const auto window = app.shell().get_window(kMainWindowLabel);
  if (!window) {
    logs::warn("lifecycle", "sync_theme_from_settings: 未找到 main 窗口");
    return;
  }
  const auto* settings = app.try_state<config::GlobalConfigState>();
  if (!settings) return;
  ThemeSnapshot snapshot;
  snapshot.system_theme = detect_system_theme(*window);
  snapshot.preference = normalize_theme_preference(settings->snapshot().theme);
  snapshot.resolved_theme = resolve_theme(snapshot.preference, snapshot.system_theme);
  apply_native_window_theme(*window, snapshot.preference, snapshot.resolved_theme);
  emit_theme_changed(app, snapshot);
}

}  // namespace tessellar::lifecycle
