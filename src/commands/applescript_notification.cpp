/*
 * Shows a notification by building a one-line AppleScript and passing it to osascript as a single
 * argument. Title and body are both escaped before they go between the script's double quotes, so
 * neither can end its literal early. A process that cannot be started and a script that exits with
 * a nonzero status give different error messages.
 */
#include "commands/applescript_notification.hpp"

#include <fmt/format.h>

#include "support/captured_run.hpp"
#include "support/text.hpp"

namespace tessellar::commands {

std::string escape_applescript(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // A backslash or quote gains a leading backslash, so a"b becomes a\"b. Each line break
    // character becomes a space, so a CR LF pair leaves two.
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n':
      case '\r': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

std::string applescript_notification_script(std::string_view title, std::string_view body) {
  const std::string escaped_title = escape_applescript(title);
  const std::string escaped_body = escape_applescript(body);
  if (escaped_body.empty()) {
    return fmt::format(R"(display notification "" with title "{}" subtitle "Tessellar Studio")", escaped_title);
  }
  return fmt::format(R"(display notification "{}" with title "{}" subtitle "Tessellar Studio")", escaped_body,
                     escaped_title);
}

error::Result<void> show_applescript_notification(std::string_view title, std::string_view body) {
  auto run = support::run_captured("osascript", {"-e", applescript_notification_script(title, body)});
  if (!run) return error::fail(error::AppError::other(fmt::format("系统通知启动失败: {}", run.error().detail)));
  if (run->exit_status != 0) {
    // The script's own error output gives the reason; invalid UTF-8 in it is replaced before
    // trimming.
    return error::fail(error::AppError::other(
        fmt::format("系统通知失败: {}", support::trim_unicode(support::lossy_utf8(run->standard_error)))));
  }
  return {};
}

}  // namespace tessellar::commands
