/*
 * Runs a private D-Bus session bus and plays the notification service on it. The constructor
 * starts the dbus-daemon child and exports its address; start_serving() connects to it, registers
 * the object, asks for the service name and then runs a GLib main loop on a thread of its own. On
 * that thread on_call() answers method calls and records notifications under the mutex, and
 * shown() and senders() copy them out. The destructor stops the thread before it releases what the
 * thread uses, and ends the daemon last.
 */
#include "support_lib/fake_notification_service.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gio/gio.h>

#include "support_lib/started_program.hpp"

namespace tessellar::testing {

struct FakeNotificationService::State {
  pid_t daemon = -1;
  GMainContext* context = nullptr;
  // Stays null until start_serving() has run, which is how the destructor knows whether there is a
  // thread to stop.
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  std::thread thread;
  // Guards the two lists below, which the loop thread writes while the test reads them.
  mutable std::mutex mutex;
  std::string address;
  std::vector<std::pair<std::string, std::string>> shown;
  // Filled together with `shown`, so the same index in both lists belongs to the same
  // notification.
  std::vector<std::pair<std::string, std::string>> senders;
};

namespace {

constexpr const char* kInterface =
    "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
    "</method><method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method></interface></node>";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
  // What libnotify asks a server before it sends.
  if (g_strcmp0(method, "GetServerInformation") == 0) {
    // Returning a value hands over the invocation, so each path through this function answers
    // exactly once and does not touch it again.
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
  }
  if (g_strcmp0(method, "GetCapabilities") == 0) {
    // The "^as" format reads a string array up to its null entry, so the terminator is required.
    const gchar* capabilities[] = {"body", nullptr};
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  }
  auto* state = static_cast<FakeNotificationService::State*>(data);
  const gchar* icon = nullptr;
  const gchar* summary = nullptr;
  const gchar* body = nullptr;
  // Children count from zero in the Notify arguments declared above: 2 is the icon, 3 the summary,
  // 4 the body and 6 the hints. "&s" borrows the text from `parameters` without copying it, so
  // nothing here is freed.
  g_variant_get_child(parameters, 2, "&s", &icon);
  g_variant_get_child(parameters, 3, "&s", &summary);
  g_variant_get_child(parameters, 4, "&s", &body);
  GVariant* hints = g_variant_get_child_value(parameters, 6);
  // Keeps its empty value when the hint is missing or is not a string.
  const gchar* entry = "";
  g_variant_lookup(hints, "desktop-entry", "&s", &entry);
  {
    // Recorded before the reply goes out, so a sender that has its reply can rely on finding the
    // notification in shown().
    std::lock_guard hold(state->mutex);
    state->shown.emplace_back(summary, body);
    state->senders.emplace_back(icon, entry);
  }
  // `entry` points into the hints, so they are released only after the text has been copied into
  // the list.
  g_variant_unref(hints);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1U));
}

// Starts dbus-daemon with a session configuration and answers the address it prints.
std::string start_daemon(pid_t& pid) {
  // With --nofork the daemon stays the direct child, so `pid` is the process the destructor
  // signals and waits for. The address goes to standard output as the first line, which is what
  // the helper reads.
  return start_reading_first_line({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, pid);
}

}  // namespace

FakeNotificationService::FakeNotificationService(bool serve) : state_(std::make_unique<State>()) {
  state_->address = start_daemon(state_->daemon);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", state_->address.c_str(), 1);
  if (serve) start_serving();
}

// Call it at most once per object: a second call would assign to a thread that is still joinable,
// which terminates the program.
void FakeNotificationService::start_serving() {
  const std::string& address = state_->address;
  state_->context = g_main_context_new();
  // GDBus delivers method calls to the context that is the thread default at registration. Pushing
  // this one first makes on_call() run on the loop thread instead of depending on a main loop in
  // the test.
  g_main_context_push_thread_default(state_->context);
  GError* error = nullptr;
  // The message bus flag makes the connection introduce itself to the daemon, which has to happen
  // before it can ask for a name.
  state_->connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (state_->connection == nullptr) throw std::runtime_error(error->message);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // Registered before the name is requested, so a client that sees the name already finds the
  // object behind it. `state_` is passed as the user data of on_call().
  g_dbus_connection_register_object(state_->connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                    state_.get(), nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // Waits for the reply, for 5000 ms at most, so the request has been dealt with by the time the
  // method returns.
  GVariant* owned = g_dbus_connection_call_sync(state_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 0U),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (owned != nullptr) g_variant_unref(owned);
  // Pushing a context also acquires it for the calling thread, so it has to be given up here
  // before the new thread can push it.
  g_main_context_pop_thread_default(state_->context);
  state_->loop = g_main_loop_new(state_->context, FALSE);
  state_->thread = std::thread([loop = state_->loop, context = state_->context] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
}

FakeNotificationService::~FakeNotificationService() {
  if (state_->loop != nullptr) {
    g_main_loop_quit(state_->loop);
    g_main_context_wakeup(state_->context);
    // The join comes before the unrefs, since the loop thread uses the context and the connection
    // until it ends.
    state_->thread.join();
    g_object_unref(state_->connection);
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
  }
  if (state_->daemon > 0) {
    kill(state_->daemon, SIGTERM);
    // Reaps the child, so no zombie remains and the bus is gone when the destructor returns.
    waitpid(state_->daemon, nullptr, 0);
  }
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

std::vector<std::pair<std::string, std::string>> FakeNotificationService::shown() const {
  std::lock_guard hold(state_->mutex);
  return state_->shown;
}

std::vector<std::pair<std::string, std::string>> FakeNotificationService::senders() const {
  std::lock_guard hold(state_->mutex);
  return state_->senders;
}

}  // namespace tessellar::testing
