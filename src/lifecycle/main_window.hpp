#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "error/app_error.hpp"
#include "shell/app_handle.hpp"
#include "shell/shell.hpp"

namespace tessellar::lifecycle {

inline constexpr std::string_view kMainWindowLabel = "main";

// The start-up arrangement: theme synchronisation (saving a normalised preference), the saved
// position, the close and theme handlers, showing and focusing, the first theme event.
// `app` must outlive the main window: its handlers keep a reference.
error::Result<void> arrange_main_window(shell::AppHandle& app);

// Unminimises, shows and focuses the main window; every failure is only logged.
void reveal_main_window(const shell::AppHandle& app);

// Sets the position in memory, then saves the settings; memory keeps it when the save fails.
error::Result<void> persist_window_position(const shell::AppHandle& app, std::int32_t x, std::int32_t y);

// The close button saves the position. With no task running it hides the window and asks the
// shell to quit (a Linux desktop has no Dock to bring it back from); while tasks run the window
// stays and the pages get "app-quit-requested" ({"runningTasks": n}) to ask the user.
void attach_close_behavior(const shell::AppHandle& app, shell::Window& window);

// While the preference is "system", a change of the system's appearance is followed.
void attach_theme_follow(const shell::AppHandle& app, shell::Window& window);

}  // namespace tessellar::lifecycle
