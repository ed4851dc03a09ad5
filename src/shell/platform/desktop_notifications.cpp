/*
 * Shows one desktop notification through a blocking D-Bus call on a private session bus
 * connection. Control runs straight through: find the bus address, connect, build the arguments,
 * call Notify, close. A failure in the first two steps goes to not_started and a failed call goes
 * to not_shown; both take over the GError and free it.
 */
#include "shell/platform/desktop_notifications.hpp"

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gio/gio.h>

#include "shell/platform/notification_markup.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"

namespace tessellar::shell::platform {
namespace {

// The error's description, freed.
std::string description(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown";
  if (error != nullptr) g_error_free(error);
  return text;
}

// No session bus to reach a notification service on.
tl::unexpected<error::AppError> not_started(GError* error) {
  return error::fail(error::AppError::other(fmt::format("系统通知启动失败: {}", description(error))));
}

// The bus answered, but no notification service showed the notification.
tl::unexpected<error::AppError> not_shown(GError* error) {
  return error::fail(
      error::AppError::other(fmt::format("系统通知失败: {}", support::trim_unicode(description(error)))));
}

}  // namespace

error::Result<void> show_desktop_notification(std::string_view title, std::string_view body) {
  GError* error = nullptr;
  // A connection of its own, so a session bus that restarted since the last notification is found.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return not_started(error);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (bus == nullptr) return not_started(error);
  const std::string summary(title);
  // Only the body is escaped as markup; the title goes out unchanged.
  const std::string text = escape_notification_markup(body);
  const std::string entry(kDesktopEntryId);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry.c_str()));
  // The 0 asks for a new notification instead of replacing one, and -1 leaves the expiry to the
  // service. The new variants are floating references that the enclosing tuple, and then the call,
  // take over, so nothing here unrefs them.
  GVariant* arguments = g_variant_new("(susss@as@a{sv}i)", "Tessellar Studio", 0U, entry.c_str(), summary.c_str(),
                                      text.c_str(), g_variant_new_strv(nullptr, 0), g_variant_builder_end(&hints), -1);
  const auto limit = static_cast<gint>(support::timings().desktop_notification_limit.count());
  // Requiring a (u) reply turns any other answer type into an error. Without auto-start, a service
  // that is not running fails the call instead of being launched.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      arguments, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, limit, nullptr, &error);
  // The connection is closed and released before the reply is checked, so both outcomes give it
  // back.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return not_shown(error);
  g_variant_unref(reply);
  return {};
}

}  // namespace tessellar::shell::platform
