/*
 * Arranges the main window at start-up, then keeps it in step with the settings through two event
 * handlers, one for closing and one for the system's appearance. Both start-up and the appearance
 * handler build a theme snapshot, apply it to the native window and send it to the pages. Window
 * position makes a round trip: the close handler stores it in the settings, and the next start
 * reads it back. The settings state must be registered before the arrangement runs.
 */
#include "lifecycle/main_window.hpp"

#include <variant>

#include <fmt/format.h>

#include "config/global_config_state.hpp"
#include "executor/manager.hpp"
#include "lifecycle/theme.hpp"
#include "lifecycle/window_position.hpp"
#include "logs/logger.hpp"

namespace tessellar::lifecycle {
namespace {

constexpr std::string_view kMainWindowLog = "lifecycle";

error::AppError settings_state_missing() { return error::AppError::other("GlobalConfigState 尚未注入"); }

// Normalises the stored preference, saving it back when it was not in normal form.
error::Result<ThemeSnapshot> synchronise_theme(config::GlobalConfigState& settings, const shell::Window& window) {
  ThemeSnapshot snapshot;
  snapshot.system_theme = detect_system_theme(window);
  // The stored text is kept apart from its normal form so that the two can be compared below; a
  // preference already in normal form causes no write.
  const std::string stored = settings.snapshot().theme;
  snapshot.preference = normalize_theme_preference(stored);
  snapshot.resolved_theme = resolve_theme(snapshot.preference, snapshot.system_theme);
  if (snapshot.preference != stored) {
    auto saved = settings.mutate_and_persist([&](config::AppSettings& copy) { copy.theme = snapshot.preference; });
    // A failed save is passed up and ends the arrangement, whereas trouble with the saved position
    // costs no more than a warning.
    if (!saved) return error::fail(saved.error());
    logs::info(kMainWindowLog, "已持久化规范化后的主题偏好: {}", snapshot.preference);
  }
  return snapshot;
}

// Moves the window to its saved place when a monitor still shows that place.
void restore_position(shell::Window& window, const config::AppSettings& settings) {
  // The place is absent until a close has stored one, and the window then stays where the system
  // puts it.
  if (!settings.last_position) {
    logs::info(kMainWindowLog, "无历史窗口位置，使用系统默认摆放");
    return;
  }
  const shell::PhysicalPosition saved{settings.last_position->x, settings.last_position->y};
  // Without a monitor list the place cannot be checked, so it is trusted.
  if (auto monitors = window.available_monitors(); monitors && !is_position_restorable(saved, *monitors)) {
    logs::warn(kMainWindowLog, "历史坐标 ({}, {}) 不在当前显示器范围内，跳过复位", saved.x, saved.y);
    return;
  }
  if (auto moved = window.set_outer_position(saved); !moved) {
    logs::warn(kMainWindowLog, "窗口位置复位失败: {}", moved.error().message);
    return;
  }
  logs::info(kMainWindowLog, "窗口已复位到物理坐标 ({}, {})", saved.x, saved.y);
}

// Failures end in a warning and are not returned, so an unreadable or unsaved position cannot keep
// the window from closing.
void save_position(const shell::AppHandle& app, shell::Window& window) {
  if (auto position = window.outer_position(); !position) {
    logs::warn(kMainWindowLog, "读取窗口位置失败: {}", position.error().message);
  } else if (auto saved = persist_window_position(app, position->x, position->y); !saved) {
    logs::warn(kMainWindowLog, "关闭时保存窗口位置失败: {}", error::display_text(saved.error()));
  } else {
    logs::info(kMainWindowLog, "已保存窗口位置 ({}, {})", position->x, position->y);
  }
}

void hide(shell::Window& window) {
  if (auto hidden = window.hide(); !hidden) {
    logs::warn(kMainWindowLog, "隐藏主窗口失败: {}", hidden.error().message);
  } else {
    logs::info(kMainWindowLog, "主窗口已隐藏（红灯关闭）");
  }
}

// The system theme is taken from the event itself, not detected again from the window. The
// normalised preference is used for this change only and is not written back.
void follow_system_appearance(const shell::AppHandle& app, shell::Window& window, shell::Appearance appearance) {
  const auto* settings = app.try_state<config::GlobalConfigState>();
  if (!settings) return;
  ThemeSnapshot snapshot;
  // Every appearance other than Dark counts as light.
  snapshot.system_theme = appearance == shell::Appearance::Dark ? "dark" : "light";
  snapshot.preference = normalize_theme_preference(settings->snapshot().theme);
  // A fixed choice wins over the system: with "dark" stored, a switch of the system to light
  // leaves the window and the pages untouched.
  if (snapshot.preference != "system") return;
  snapshot.resolved_theme = resolve_theme(snapshot.preference, snapshot.system_theme);
  logs::info(kMainWindowLog, "系统主题变更 → system={}, resolved={}", snapshot.system_theme, snapshot.resolved_theme);
  apply_native_window_theme(window, snapshot.preference, snapshot.resolved_theme);
  emit_theme_changed(app, snapshot);
}

}  // namespace

error::Result<void> arrange_main_window(shell::AppHandle& app) {
  logs::info(kMainWindowLog, "开始窗口编排…");
  const auto window = app.shell().get_window(kMainWindowLabel);
  if (!window) return error::fail(error::AppError::other("无法获取主窗口 main"));
  auto* settings = app.try_state<config::GlobalConfigState>();
  if (!settings) return error::fail(settings_state_missing());

  // Theme and position are set before `show`, so a window that is still hidden appears already
  // themed and in its place.
  auto snapshot = synchronise_theme(*settings, *window);
  if (!snapshot) return error::fail(snapshot.error());
  apply_native_window_theme(*window, snapshot->preference, snapshot->resolved_theme);
  logs::info(kMainWindowLog, "主题同步完成: preference={}, system={}, resolved={}", snapshot->preference,
             snapshot->system_theme, snapshot->resolved_theme);

  // Read after the theme was synchronised, so it carries the normalised preference; a snapshot
  // taken earlier could still hold the old text.
  const config::AppSettings current = settings->snapshot();
  logs::info(kMainWindowLog, "启动上下文: theme={}, language={}", current.theme, current.language);
  restore_position(*window, current);

  // The handlers go on before the window is shown, so a close or an appearance change right after
  // `show` already meets them.
  attach_close_behavior(app, *window);
  attach_theme_follow(app, *window);

  // A window that cannot be shown is an error that ends start-up, while a refused focus only
  // warns, since the user can still click the window.
  if (auto shown = window->show(); !shown) {
    return error::fail(error::AppError::other(fmt::format("显示主窗口失败: {}", shown.error().message)));
  }
  if (auto focused = window->set_focus(); !focused) {
    logs::warn(kMainWindowLog, "主窗口抢焦点失败: {}", focused.error().message);
  }
  emit_theme_changed(app, *snapshot);
  logs::info(kMainWindowLog, "窗口编排完成，主窗口已显示");
  return {};
}

// Each step runs even when the one before it failed, so a refused unminimise does not stop the
// attempts to show and focus.
void reveal_main_window(const shell::AppHandle& app) {
  const auto window = app.shell().get_window(kMainWindowLabel);
  if (!window) {
    logs::error(kMainWindowLog, "未找到主窗口 main，无法显示");
    return;
  }
  if (auto done = window->unminimize(); !done)
    logs::warn(kMainWindowLog, "主窗口 unminimize 失败: {}", done.error().message);
  if (auto done = window->show(); !done) logs::warn(kMainWindowLog, "主窗口 show 失败: {}", done.error().message);
  if (auto done = window->set_focus(); !done)
    logs::warn(kMainWindowLog, "主窗口 set_focus 失败: {}", done.error().message);
}

error::Result<void> persist_window_position(const shell::AppHandle& app, std::int32_t x, std::int32_t y) {
  auto* settings = app.try_state<config::GlobalConfigState>();
  if (!settings) return error::fail(settings_state_missing());
  auto saved = settings->mutate_and_persist(
      [&](config::AppSettings& copy) {
        // `restore_position` reads these numbers back as physical coordinates, so callers must
        // pass physical pixels, not scaled ones.
        copy.last_position = config::WindowPosition{x, y};
      },
      config::GlobalConfigState::OnSaveFailure::KeepChange);
  if (!saved) return error::fail(saved.error());
  return {};
}

// Both paths answer PreventClose, so the close button itself does not destroy the window; ending
// the application is left to the quit request.
void attach_close_behavior(const shell::AppHandle& app, shell::Window& window) {
  window.add_event_handler([&app](shell::Window& target, const shell::WindowEvent& event) {
    if (!std::holds_alternative<shell::CloseRequested>(event)) return shell::EventResponse::Default;
    // Saved before the task count is looked at, so the position is kept even when the user then
    // decides to stay.
    save_position(app, target);
    const auto* registry = app.try_state<executor::TaskRegistry>();
    // The count is taken at the moment of the close, and a registry that is not there counts as
    // zero, which leads to the quit path.
    if (const std::size_t running = registry != nullptr ? registry->running_count() : 0; running > 0) {
      logs::info(kMainWindowLog, "关闭主窗口：{} 个任务运行中，询问是否停止任务并退出", running);
      // Doubled braces are fmt's escape for literal ones: two running tasks give
      // {"runningTasks":2}.
      if (auto asked = app.emit("app-quit-requested", fmt::format(R"({{"runningTasks":{}}})", running)); !asked) {
        logs::warn(kMainWindowLog, "派发 app-quit-requested 失败: {}", asked.error().message);
      }
      // The window also stays when the event could not be sent, so running tasks are not cut off
      // without the question having been asked.
      return shell::EventResponse::PreventClose;
    }
    hide(target);
    app.shell().request_quit();
    return shell::EventResponse::PreventClose;
  });
}

void attach_theme_follow(const shell::AppHandle& app, shell::Window& window) {
  window.add_event_handler([&app](shell::Window& target, const shell::WindowEvent& event) {
    if (const auto* changed = std::get_if<shell::AppearanceChanged>(&event)) {
      follow_system_appearance(app, target, changed->appearance);
    }
    // Default is returned after an appearance change too, so this handler observes events without
    // holding back their normal handling.
    return shell::EventResponse::Default;
  });
}

}  // namespace tessellar::lifecycle
