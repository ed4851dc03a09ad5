#include "shell/gtk/single_instance.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include "logs/logger.hpp"

namespace tessellar::shell::gtk {
namespace {

// A hand-over is a few paths; anything larger is not one of ours.
constexpr gsize kMaxHandoverBytes = 1 << 20;

std::unique_ptr<GSocketAddress, decltype(&g_object_unref)> socket_address(const std::filesystem::path& socket) {
  return {g_unix_socket_address_new(socket.c_str()), g_object_unref};
}

bool peer_is_same_user(GSocketConnection* connection) {
  GError* error = nullptr;
  GCredentials* credentials = g_socket_get_credentials(g_socket_connection_get_socket(connection), &error);
  if (credentials == nullptr) {
    g_clear_error(&error);
    return false;
  }
  const uid_t uid = g_credentials_get_unix_user(credentials, &error);
  g_clear_error(&error);
  g_object_unref(credentials);
  return uid == getuid();
}

}  // namespace

std::filesystem::path single_instance_socket(const std::string& identifier, const std::filesystem::path& fallback_dir) {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path dir =
      (runtime != nullptr && *runtime != '\0') ? std::filesystem::path(runtime) : fallback_dir;
  return dir / (identifier + ".instance");
}

bool hand_over_to_running_instance(const std::filesystem::path& socket, const Handover& handover) {
  std::unique_ptr<GSocketClient, decltype(&g_object_unref)> client(g_socket_client_new(), g_object_unref);
  auto address = socket_address(socket);
  GError* error = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, &error);
  if (connection == nullptr) {
    g_clear_error(&error);
    return false;
  }
  const std::string message = encode_handover(handover);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  const bool sent = g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, &error) &&
                    g_io_stream_close(G_IO_STREAM(connection), nullptr, &error);
  g_clear_error(&error);
  g_object_unref(connection);
  return sent;
}

struct SingleInstanceListener::Impl {
  std::filesystem::path socket;
  GSocketService* service = nullptr;
  std::function<void(Handover)> on_handover;
};

namespace {

gboolean on_connection(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* impl = static_cast<SingleInstanceListener::Impl*>(data);
  if (!peer_is_same_user(connection)) {
    logs::warn("lifecycle", "single instance: refused a connection from another user");
    return TRUE;
  }
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  std::string message;
  char buffer[4096];
  GError* error = nullptr;
  for (;;) {
    const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, &error);
    if (n <= 0 || message.size() + static_cast<gsize>(n) > kMaxHandoverBytes) break;
    message.append(buffer, static_cast<size_t>(n));
  }
  g_clear_error(&error);
  if (auto handover = decode_handover(message)) {
    impl->on_handover(std::move(*handover));
  } else {
    logs::warn("lifecycle", "single instance: dropped a malformed hand-over");
  }
  return TRUE;
}

}  // namespace

SingleInstanceListener::SingleInstanceListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstanceListener::~SingleInstanceListener() { close(); }

std::unique_ptr<SingleInstanceListener> SingleInstanceListener::start(const std::filesystem::path& socket,
                                                                      std::function<void(Handover)> on_handover,
                                                                      std::string& error_text) {
  auto impl = std::make_unique<Impl>();
  impl->socket = socket;
  impl->on_handover = std::move(on_handover);
  std::error_code ec;
  std::filesystem::create_directories(socket.parent_path(), ec);
  // Nobody answered on the socket, so a file left there belongs to an instance that died.
  std::filesystem::remove(socket, ec);
  impl->service = g_threaded_socket_service_new(2);
  auto address = socket_address(socket);
  GError* error = nullptr;
  const mode_t previous = umask(0077);
  const bool added =
      g_socket_listener_add_address(G_SOCKET_LISTENER(impl->service), address.get(), G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  umask(previous);
  if (!added) {
    error_text = error ? error->message : "cannot listen";
    g_clear_error(&error);
    g_object_unref(impl->service);
    return nullptr;
  }
  g_signal_connect(impl->service, "run", G_CALLBACK(on_connection), impl.get());
  g_socket_service_start(impl->service);
  return std::unique_ptr<SingleInstanceListener>(new SingleInstanceListener(std::move(impl)));
}

void SingleInstanceListener::close() {
  if (impl_->service == nullptr) return;
  g_socket_service_stop(impl_->service);
  g_socket_listener_close(G_SOCKET_LISTENER(impl_->service));
  g_object_unref(impl_->service);
  impl_->service = nullptr;
  std::error_code ec;
  std::filesystem::remove(impl_->socket, ec);
}

}  // namespace tessellar::shell::gtk
