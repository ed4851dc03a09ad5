#pragma once

// The terminal session of an activated environment: the start files of the user's own shell
// (zsh with its own ZDOTDIR, bash with a generated rc file, fish with an init command, any
// other shell with a POSIX ENV file), each loading the user's own start file and then asserting
// the activation again; the activation script that the window runs, which reports that it began
// and hands over to that shell; and, on macOS, the AppleScript that has Terminal open it.

#include <filesystem>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "support/expected.hpp"

namespace tessellar::conda {

// The generated start files, the same for every environment.
extern const std::string_view kActivationZshenv;
extern const std::string_view kActivationZshrc;
extern const std::string kActivationBashrc;
extern const std::string kActivationShrc;
extern const std::string_view kActivationFishInit;

enum class ShellKind { Bash, Zsh, Fish, Posix };

struct LoginShell {
  std::filesystem::path program;
  ShellKind kind = ShellKind::Posix;
};

// The kind of a shell by its program's name: bash, zsh and fish by theirs, any other POSIX.
ShellKind shell_kind_of(const std::filesystem::path& program);

// The text between single quotes for a POSIX shell, each single quote written as '"'"'.
std::string shell_single_quote(std::string_view text);

// The POSIX activation script for the environment's bin folder, its folder, its name and the
// start-file folder (each quoted here), ending in the hand-over to `shell`.
std::string render_activation_script(const std::filesystem::path& bin, const std::filesystem::path& prefix,
                                     std::string_view name, const std::filesystem::path& start_files,
                                     const LoginShell& shell);

#ifdef __APPLE__
// The text safe inside an AppleScript string literal between double quotes: backslash and quote
// escaped, a line break a space.
std::string escape_applescript(std::string_view text);

// The AppleScript that has Terminal run `exec <quoted script>` in the window it opens, or in a
// new one when it already runs.
std::string render_terminal_applescript(const std::filesystem::path& script);
#endif

// Writes the start files of `shell` into tmp/tessellar_zdot_<name>/ and the script
// tmp/tessellar_activate_<name>.sh (0755) under the environment's data root, never through a
// link; answers the script's path. Io for the folders and files.
error::Result<std::filesystem::path> write_activation_files(const std::filesystem::path& prefix, std::string_view name,
                                                            const LoginShell& shell);

// Why no window opened, so that the page can say it in the user's language.
enum class TerminalFailureReason {
  StartFiles,  // the start files or the script could not be written
  NoTerminal,  // no terminal emulator was found
  NotStarted,  // the launcher could not be started
  Failed,      // the launcher reported a failure, or ended before the script began
  NoReport,    // the script never reported that it began
};

struct TerminalOpenFailure {
  TerminalFailureReason reason;
  error::AppError error;
};

// Writes the files for the user's login shell and opens a terminal window running the script.
// Io for the files; Other "无法启动终端: {}", "终端执行失败: {}", "终端在激活脚本启动前就已退出: {}"
// or the text of a script that never reported (on macOS "无法启动 Terminal.app: {}" and
// "Terminal.app 执行失败: {}").
support::Expected<void, TerminalOpenFailure> open_activated_terminal(const std::filesystem::path& prefix,
                                                                     std::string_view name);

}  // namespace tessellar::conda
