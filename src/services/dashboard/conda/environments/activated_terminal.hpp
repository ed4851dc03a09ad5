#pragma once

// The terminal session of an activated environment: the start files of the window's zsh (its
// own ZDOTDIR, whose .zshenv and .zshrc load the user's files and then assert the activation
// again), the activation script that the window runs, and the AppleScript that opens it.

#include <filesystem>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace tessellar::conda {

// The generated start files, the same for every environment.
extern const std::string_view kActivationZshenv;
extern const std::string_view kActivationZshrc;

// The text between single quotes for a POSIX shell, each single quote written as '"'"'.
std::string shell_single_quote(std::string_view text);

// The activation script for the environment's bin folder, its folder, its name and the
// start-file folder (each quoted here).
std::string render_activation_script(const std::filesystem::path& bin, const std::filesystem::path& prefix,
                                     std::string_view name, const std::filesystem::path& start_files);

// The AppleScript that has Terminal run `exec <quoted script>` in the window it opens, or in a
// new one when it already runs.
std::string render_terminal_applescript(const std::filesystem::path& script);

// Writes tmp/tessellar_zdot_<name>/.zshenv and .zshrc and tmp/tessellar_activate_<name>.sh
// (0755) under the environment's data root and opens a terminal window running the script.
// Io for the folders and files, Other "无法启动 Terminal.app: {}" or "Terminal.app 执行失败: {}"
// for the launcher.
error::Result<void> open_activated_terminal(const std::filesystem::path& prefix, std::string_view name);

}  // namespace tessellar::conda
