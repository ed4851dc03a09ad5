/*
 * Posts a notification through the notification centre and falls back to the desktop service when
 * that fails. The helper turns each obstacle into a reason text, and an empty optional means the
 * centre accepted the notification. That reason is only logged, so the caller sees an error only
 * if the fallback fails too.
 */
#include "commands/system_notification.hpp"

#include <optional>

#include "logs/logger.hpp"
#include "shell/platform/desktop_notifications.hpp"
#include "support/text.hpp"

namespace tessellar::commands {
namespace {

constexpr std::string_view kTarget = "notify";

// Why the notification centre cannot show this notification, or nothing once it has.
std::optional<std::string> post_to_center(const shell::NotificationCenter& center,
                                          NotificationAuthorization& authorization, const std::string& title,
                                          const std::string& body) {
  // The bundle is checked first, so a process without a valid one never uses up its single
  // authorization request.
  if (auto bundle = center.check_bundle(); !bundle) return fmt::format("无有效 App Bundle: {}", bundle.error());
  if (!authorization.granted(center)) return "用户未授权系统通知";
  if (auto posted = center.post(title, body); !posted) return posted.error();
  return std::nullopt;
}

}  // namespace

bool NotificationAuthorization::granted(const shell::NotificationCenter& center) {
  // A failed request counts as the answer too: it is stored as false and not retried, so later
  // notifications take the fallback. call_once also makes the write to granted_ visible to every
  // caller that returns from it, so the read below needs no lock.
  std::call_once(asked_, [&] {
    auto answer = center.request_authorization();
    if (!answer) logs::warn(kTarget, "请求通知权限失败: {}", answer.error());
    granted_ = answer.value_or(false);
  });
  return granted_;
}

NotificationAuthorization& process_notification_authorization() {
  // Allocated and never deleted, so the reference stays valid even while static objects are being
  // destroyed at exit.
  static NotificationAuthorization& authorization = *new NotificationAuthorization;
  return authorization;
}

error::Result<void> post_system_notification(const shell::NotificationCenter& center,
                                             NotificationAuthorization& authorization, const std::string& title,
                                             const std::string& body) {
  const std::string trimmed_title(support::trim_unicode(title));
  const std::string trimmed_body(support::trim_unicode(body));
  // Tested after trimming, so a title of spaces alone also counts as success with nothing shown.
  if (trimmed_title.empty()) return {};
  const auto reason = post_to_center(center, authorization, trimmed_title, trimmed_body);
  if (!reason) return {};
  logs::warn(kTarget, "通知中心不可用，回退桌面通知服务: {}", *reason);
  return shell::platform::show_desktop_notification(trimmed_title, trimmed_body);
}

}  // namespace tessellar::commands
