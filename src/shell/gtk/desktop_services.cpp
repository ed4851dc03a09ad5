#include "shell/gtk/desktop_services.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include <gio/gio.h>
#include <libnotify/notify.h>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/platform/desktop_notifications.hpp"
#include "shell/platform/notification_markup.hpp"
#include "support/expected.hpp"

namespace tessellar::shell::gtk {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::string take_message(GError* raw) {
  ErrorPtr error(raw);
  return error ? error->message : "unknown error";
}

std::string file_uri(const std::filesystem::path& path) {
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), g_free);
  return uri ? uri.get() : std::string();
}

// How a refusal of `open_url_with_default_handler` begins when no application on the desktop
// takes addresses of that scheme; the scheme and " addresses" follow.
constexpr std::string_view kNoApplicationRefusal = "no application opens ";

// Why the default application did not take the address; none when it did.
ErrorPtr launch_default(const std::string& uri) {
  GError* error = nullptr;
  g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  return ErrorPtr(error);
}

// libnotify keeps one connection to the server, which is not made for several threads at once:
// the worker threads that post and ask take turns.
std::mutex& libnotify_mutex() {
  static auto& mutex = *new std::mutex;
  return mutex;
}

error::Result<void> failure(GError* error) { return error::fail(error::AppError::other(take_message(error))); }

error::Result<void> open_with_default(const std::string& uri) {
  if (ErrorPtr error = launch_default(uri)) return failure(error.release());
  return {};
}

// A reveal on its way through the session bus.
struct RevealCall {
  Opener::RevealDone done;
  std::string uri;
};

void on_items_shown(GObject* bus, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply == nullptr) return call->done(failure(error));
  g_variant_unref(reply);
  call->done({});
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(g_bus_get_finish(result, &error), g_object_unref);
  if (!bus) return call->done(failure(error));
  const gchar* uris[] = {call->uri.c_str(), nullptr};
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_items_shown, call.release());
}

}  // namespace

ShellResult<void> open_url_with_default_handler(const std::string& url) {
  const ErrorPtr error = launch_default(url);
  if (!error) return {};
  // GLib's own text for a desktop without a handler ("Operation not supported") is translated and
  // says nothing of the address: the page tells this case from a failed launch by the fixed text.
  if (error->domain == G_IO_ERROR && (error->code == G_IO_ERROR_NOT_SUPPORTED || error->code == G_IO_ERROR_NOT_FOUND)) {
    const char* scheme = g_uri_peek_scheme(url.c_str());
    return shell_fail(std::string(kNoApplicationRefusal) + (scheme ? scheme : "") + " addresses");
  }
  return shell_fail(error->message);
}

Opener make_desktop_opener() {
  Opener opener;
  opener.open_path = [](const std::filesystem::path& path) -> error::Result<void> {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      return error::fail(error::AppError::other("path does not exist: " + path.string()));
    }
    return open_with_default(file_uri(std::filesystem::absolute(path, ec)));
  };
  opener.open_url = [](const std::string& url) { return open_with_default(url); };
  opener.reveal_item = [](const std::filesystem::path& path, Opener::RevealDone done) {
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return done(error::fail(error::AppError::other(ec.message())));
    // The bus and the file manager answer on the loop; nothing here waits for them.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, new RevealCall{std::move(done), file_uri(canonical)});
  };
  return opener;
}

bool notification_server_available() {
  std::lock_guard lock(libnotify_mutex());
  if (!notify_is_initted()) return false;
  char *name = nullptr, *vendor = nullptr, *version = nullptr, *spec = nullptr;
  const bool available = notify_get_server_info(&name, &vendor, &version, &spec);
  g_free(name);
  g_free(vendor);
  g_free(version);
  g_free(spec);
  return available;
}

NotificationCenter make_libnotify_center(const std::string& app_name) {
  NotificationCenter center;
  // Linux has no application bundle; the counterpart is an initialised notification client.
  center.check_bundle = [app_name]() -> support::Expected<void, std::string> {
    std::lock_guard lock(libnotify_mutex());
    if (!notify_is_initted() && !notify_init(app_name.c_str())) {
      return tl::unexpected<std::string>("libnotify could not be initialised");
    }
    return {};
  };
  // Desktop notification servers do not ask the user, so nothing is ever refused: a server that
  // is not there (yet) makes that one notification fail with the reason, and the next one tries
  // it again.
  center.request_authorization = []() -> support::Expected<bool, std::string> { return true; };
  center.post = [](const std::string& summary, const std::string& body) -> support::Expected<void, std::string> {
    std::lock_guard lock(libnotify_mutex());
    const std::string markup = platform::escape_notification_markup(body);
    const std::string entry(platform::kDesktopEntryId);
    auto notification = adopt_gobject(
        notify_notification_new(summary.c_str(), markup.empty() ? nullptr : markup.c_str(), entry.c_str()));
    notify_notification_set_hint(notification.get(), "desktop-entry", g_variant_new_string(entry.c_str()));
    GError* error = nullptr;
    if (!notify_notification_show(notification.get(), &error)) return tl::unexpected<std::string>(take_message(error));
    return {};
  };
  return center;
}

}  // namespace tessellar::shell::gtk
