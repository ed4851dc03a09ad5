// A desktop settings portal for the end-to-end tests: it owns org.freedesktop.portal.Desktop on
// the session bus and answers org.freedesktop.portal.Settings for the colour scheme given as its
// argument (0 none, 1 dark, 2 light). Each line on its standard input is a new scheme, announced
// with SettingChanged. It prints "ready" once it owns the name.

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <gio/gio.h>

namespace {

constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// Set from the argument, then replaced by each input line. The handlers that use it run on the
// main loop's thread, so it needs no lock.
guint32 scheme = 0;
// Filled by on_bus, which runs before the name is owned. Input is watched only from on_name on, so
// on_input finds it set.
GDBusConnection* bus = nullptr;

// Serves both Read and ReadOne. GDBus checks a call against the registered interface first, so the
// parameters here are two strings.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  // The "&s" format borrows both strings from `parameters`, so they are not freed here.
  g_variant_get(parameters, "(&s&s)", &name_space, &key);
  if (std::strcmp(name_space, "org.freedesktop.appearance") != 0 || std::strcmp(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "not found");
    return;
  }
  // The new value is a floating reference that whatever wraps it takes over, so nothing is
  // released by hand. With scheme 1, ReadOne answers a variant holding 1, and Read a variant
  // holding a variant holding 1.
  GVariant* value = g_variant_new_uint32(scheme);
  // Read answers the value wrapped once more, as the portal's first version does.
  if (std::strcmp(method, "Read") == 0) value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

// The interface declares a single property, so the name asked for need not be checked.
GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
  return g_variant_new_uint32(2);
}

// Handles one line per call. When the input closes, the read no longer returns NORMAL and the
// process exits with 0. Parsing stops at the line end, so "2\n" gives 2, and a line with no
// leading number gives 0.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    std::exit(0);
  }
  scheme = static_cast<guint32>(std::strtoul(line, nullptr, 10));
  g_free(line);
  g_dbus_connection_emit_signal(
      bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)), nullptr);
  // Pushes the signal out before "changed" is printed, so a parent that waits for that line knows
  // the signal has left this process.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  std::cout << "changed " << scheme << std::endl;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: settings_portal_standin <colour scheme>\n";
    return 2;
  }
  scheme = static_cast<guint32>(std::strtoul(argv[1], nullptr, 10));
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
  // Registers the object before the name is requested, so a client that sees the name can already
  // call it.
  auto on_bus = +[](GDBusConnection* connection, const gchar*, gpointer data) {
    bus = connection;
    auto* info = static_cast<GDBusNodeInfo*>(data);
    g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable,
                                      nullptr, nullptr, nullptr);
  };
  auto on_name = +[](GDBusConnection*, const gchar*, gpointer) {
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
    std::cout << "ready" << std::endl;
  };
  // Runs when the name already has an owner, and also when no bus connection could be made.
  auto on_lost = +[](GDBusConnection*, const gchar*, gpointer) {
    std::cerr << "the session bus refused the portal's name\n";
    std::exit(1);
  };
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, node, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
