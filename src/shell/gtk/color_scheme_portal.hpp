#pragma once

// The desktop's dark style as current desktops set it: the settings portal's
// `org.freedesktop.appearance` `color-scheme` (0 no preference, 1 dark, 2 light), read once at
// start and followed through the portal's SettingChanged signal.

#include <functional>
#include <optional>

#include <gio/gio.h>

#include "shell/shell.hpp"

namespace tessellar::shell::gtk {

class ColorSchemePortal {
 public:
  // Starts reading on the session bus without waiting; `changed` runs on the UI thread each
  // time the preference changes (its first answer included).
  explicit ColorSchemePortal(std::function<void()> changed);
  ColorSchemePortal(const ColorSchemePortal&) = delete;
  ColorSchemePortal& operator=(const ColorSchemePortal&) = delete;
  ~ColorSchemePortal();

  // Dark or light as the desktop prefers; none without a preference, a portal or an answer yet.
  std::optional<Appearance> preference() const { return preference_; }

 private:
  static void on_bus(GObject* source, GAsyncResult* result, gpointer self);
  static void on_read(GObject* source, GAsyncResult* result, gpointer self);
  static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer self);
  void read(const char* method);
  void adopt(GVariant* value);

  std::function<void()> changed_;
  GCancellable* cancellable_ = g_cancellable_new();
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  bool tried_read_ = false;
  std::optional<Appearance> preference_;
};

// The preference a color-scheme value names, unwrapping nested variants.
std::optional<Appearance> color_scheme_preference(GVariant* value);

}  // namespace tessellar::shell::gtk
