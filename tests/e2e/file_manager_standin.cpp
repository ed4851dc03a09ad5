// A file manager for the end-to-end tests: it owns org.freedesktop.FileManager1 on the session bus,
// answers ShowItems, and appends every item it was asked to show to the file named by its argument.
// It prints "ready" once it owns the name and runs until it is terminated.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <gio/gio.h>

namespace {

constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startupId" direction="in"/>
    </method>
  </interface>
</node>)";

std::string record_path;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) != "ShowItems") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  GVariantIter* uris = nullptr;
  const gchar* startup_id = nullptr;
  g_variant_get(parameters, "(as&s)", &uris, &startup_id);
  std::ofstream record(record_path, std::ios::app);
  const gchar* uri = nullptr;
  while (g_variant_iter_next(uris, "&s", &uri)) record << uri << '\n';
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: file_manager_standin <record file>\n";
    return 2;
  }
  record_path = argv[1];
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  auto on_bus = +[](GDBusConnection* connection, const gchar*, gpointer data) {
    auto* info = static_cast<GDBusNodeInfo*>(data);
    g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                      nullptr, nullptr, nullptr);
  };
  auto on_name = +[](GDBusConnection*, const gchar*, gpointer) { std::cout << "ready" << std::endl; };
  auto on_lost = +[](GDBusConnection*, const gchar*, gpointer) {
    std::cerr << "the session bus refused the file manager's name\n";
    std::exit(1);
  };
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, node, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
