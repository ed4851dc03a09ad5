/*
 * Asks the session bus for the desktop's colour scheme and keeps the latest answer. Control runs
 * through callbacks: the bus arrives, the signal is subscribed, then the value is read; the reply
 * and later signals both end in `adopt`, which stores the preference and reports a change. The
 * callbacks hold a plain pointer to the object, so a failed call must be checked for cancellation
 * before that pointer is used.
 */
#include "shell/gtk/color_scheme_portal.hpp"

#include <cstring>

#include "logs/logger.hpp"

namespace tessellar::shell::gtk {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

// Each round swaps a wrapper for its content, on a reference of its own, so the caller's stays
// intact. A signal's value needs no round, a ReadOne reply one, a Read reply two. 0, other numbers
// and other types give no preference.
std::optional<Appearance> color_scheme_preference(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* unwrapped = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = unwrapped;
  }
  std::optional<Appearance> preference;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    const guint32 scheme = g_variant_get_uint32(inner);
    if (scheme == 1) preference = Appearance::Dark;
    if (scheme == 2) preference = Appearance::Light;
  }
  g_variant_unref(inner);
  return preference;
}

ColorSchemePortal::ColorSchemePortal(std::function<void()> changed) : changed_(std::move(changed)) {
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, &ColorSchemePortal::on_bus, this);
}

ColorSchemePortal::~ColorSchemePortal() {
  // Pending replies see the cancellation and leave this object alone.
  g_cancellable_cancel(cancellable_);
  if (bus_ != nullptr) {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
  g_object_unref(cancellable_);
}

void ColorSchemePortal::on_bus(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    if (!cancelled(error)) logs::info("app", "no session bus for the desktop's colour scheme: {}", error->message);
    g_error_free(error);
    return;
  }
  auto* portal = static_cast<ColorSchemePortal*>(self);
  portal->bus_ = bus;
  // Subscribed before the read, so a change between the two is not missed. The match covers the
  // namespace only; the handler compares the key.
  portal->subscription_ = g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPath,
                                                             kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
                                                             &ColorSchemePortal::on_setting_changed, portal, nullptr);
  portal->read("ReadOne");
}

void ColorSchemePortal::read(const char* method) {
  g_dbus_connection_call(bus_, kPortal, kPath, kSettings, method, g_variant_new("(ss)", kNamespace, kKey),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &ColorSchemePortal::on_read,
                         this);
}

void ColorSchemePortal::on_read(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    const bool stop = cancelled(error);
    const bool unknown_method =
        g_dbus_error_is_remote_error(error) &&
        std::strcmp(g_dbus_error_get_remote_error(error), "org.freedesktop.DBus.Error.UnknownMethod") == 0;
    if (!stop) {
      auto* portal = static_cast<ColorSchemePortal*>(self);
      // Portals before version 2 know only Read, whose value comes wrapped once more.
      if (unknown_method && !portal->tried_read_) {
        // Set before the retry, so a second unknown-method error is logged instead of asking again
        // forever.
        portal->tried_read_ = true;
        portal->read("Read");
      } else {
        logs::info("app", "the settings portal gives no colour scheme: {}", error->message);
      }
    }
    g_error_free(error);
    return;
  }
  GVariant* value = g_variant_get_child_value(reply, 0);
  static_cast<ColorSchemePortal*>(self)->adopt(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void ColorSchemePortal::on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                           GVariant* parameters, gpointer self) {
  // `g_variant_get` needs a matching type, so a signal of another shape is dropped first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The two strings are borrowed from `parameters`; `value` is a new reference, released below.
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (std::strcmp(name_space, kNamespace) == 0 && std::strcmp(key, kKey) == 0) {
    static_cast<ColorSchemePortal*>(self)->adopt(value);
  }
  g_variant_unref(value);
}

// Starting from none, a first answer of 0 stays silent, while 1 reports dark and a later 0 reports
// again.
void ColorSchemePortal::adopt(GVariant* value) {
  const auto preference = color_scheme_preference(value);
  if (preference == preference_) return;
  // Stored before the callback, which may ask `preference()` and must get the new value.
  preference_ = preference;
  if (changed_) changed_();
}

}  // namespace tessellar::shell::gtk
