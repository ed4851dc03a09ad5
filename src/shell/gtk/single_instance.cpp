#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>

#include "logs/logger.hpp"
#include "support/expected.hpp"
#include "support/timings.hpp"
#include "support/unique_fd.hpp"

namespace tessellar::shell::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// A hand-over is a few paths; anything larger is not one of ours.
constexpr std::size_t kMaxHandoverBytes = 1 << 20;
// One read per turn of the loop, so a peer that floods never holds up the others.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kBacklog = 64;
// What the running instance answers once it took a hand-over.
constexpr std::string_view kAcknowledgement = "ok";
// How often a launch looks again for an instance that claimed the address but does not listen yet.
constexpr std::chrono::milliseconds kClaimRetry{10};
// Room for a socket file's path in a socket address, its terminating NUL excluded.
constexpr std::size_t kMaxAddressName = sizeof(sockaddr_un::sun_path) - 1;

struct NativeAddress {
  sockaddr_un address{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

std::optional<NativeAddress> native_address(const InstanceAddress& instance) {
  if (instance.name.empty() || instance.name.size() > kMaxAddressName) return std::nullopt;
  NativeAddress native;
  native.address.sun_family = AF_UNIX;
  std::memcpy(native.address.sun_path, instance.name.data(), instance.name.size());
  native.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + instance.name.size() + 1);
  return native;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

bool same_user(int fd) { return peer_uid(fd) == ::getuid(); }

// Bounds the socket's next blocking calls of `option` (SO_SNDTIMEO, SO_RCVTIMEO) by the time
// left before `deadline`; false once it has passed.
bool bound_by(int fd, int option, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  timeval limit{static_cast<time_t>(left.count() / 1'000'000), static_cast<suseconds_t>(left.count() % 1'000'000)};
  return ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) == 0;
}

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!bound_by(fd, SO_SNDTIMEO, deadline)) return false;
    const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until the peer closes; nullopt when it did not within the deadline.
std::optional<std::string> receive_all(int fd, Clock::time_point deadline) {
  std::string received;
  char buffer[256];
  for (;;) {
    if (!bound_by(fd, SO_RCVTIMEO, deadline)) return std::nullopt;
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return received;
    if (received.size() + static_cast<std::size_t>(n) > kAcknowledgement.size()) return std::nullopt;
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

// Whether nobody listens on the address any more (a socket file left by an instance that died).
bool left_by_a_dead_instance(const NativeAddress& native) {
  const support::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  return probe.valid() && ::connect(probe.get(), native.get(), native.length) != 0 && errno == ECONNREFUSED;
}

// Whether only this user can add or replace entries of `dir`: a folder of theirs, not a link,
// that neither its group nor others may write.
bool written_only_by_the_user(const std::filesystem::path& dir) {
  struct stat info {};
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

support::Expected<InstanceAddress, std::string> single_instance_address(
    const std::string& identifier, const std::vector<std::filesystem::path>& own_folders,
    const std::filesystem::path& short_root) {
  std::vector<std::filesystem::path> folders;
  // A relative value is ignored, as every XDG value is: each launch would read it from its own folder.
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime != nullptr) folders.emplace_back(runtime);
  folders.insert(folders.end(), own_folders.begin(), own_folders.end());
  const std::string file_name = identifier + ".instance";
  for (const auto& dir : folders) {
    if (!dir.is_absolute()) continue;
    const auto file = (dir / file_name).string();
    if (file.size() > kMaxAddressName) continue;
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
    if (written_only_by_the_user(dir)) return InstanceAddress{file};
  }
  // A folder that others may have made first: the last resort.
  const auto own = short_root / ("tessellar-" + std::to_string(::getuid()));
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
    return tl::unexpected(fmt::format("cannot make {}: {}", own.string(), std::strerror(errno)));
  }
  if (!written_only_by_the_user(own)) {
    return tl::unexpected(fmt::format("{} is not a folder of this user's alone", own.string()));
  }
  const auto file = (own / file_name).string();
  if (file.size() > kMaxAddressName) return tl::unexpected("the socket address does not fit: " + file);
  return InstanceAddress{file};
}

HandoverOutcome hand_over_to_running_instance(const InstanceAddress& address, const Handover& handover) {
  const auto native = native_address(address);
  if (!native) return HandoverOutcome::NoInstance;
  const support::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return HandoverOutcome::NoInstance;
  const auto deadline = Clock::now() + support::timings().single_instance_answer_limit;
  // On a Unix socket the send time-out also bounds a connect that waits for room in the
  // backlog of an instance that accepts nothing.
  if (!bound_by(fd.get(), SO_SNDTIMEO, deadline)) return HandoverOutcome::Unanswered;
  while (::connect(fd.get(), native->get(), native->length) != 0) {
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == ETIMEDOUT ? HandoverOutcome::Unanswered : HandoverOutcome::NoInstance;
  }
  // The launch's paths go to no other user's program.
  if (!same_user(fd.get())) return HandoverOutcome::NoInstance;
  if (!send_all(fd.get(), encode_handover(handover), deadline) || ::shutdown(fd.get(), SHUT_WR) != 0) {
    return HandoverOutcome::Unanswered;
  }
  const auto answer = receive_all(fd.get(), deadline);
  return answer == kAcknowledgement ? HandoverOutcome::Delivered : HandoverOutcome::Unanswered;
}

namespace {

// One accepted connection, read on the main loop until the peer has sent its whole hand-over.
struct Peer {
  SingleInstanceListener::Impl* owner = nullptr;
  support::UniqueFd fd;
  std::string received;
  GSource* readable = nullptr;
  GSource* deadline = nullptr;
};

// GLib calls a descriptor source's callback with the descriptor and its condition first.
GSourceFunc as_source_func(GUnixFDSourceFunc callback) {
  return reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(callback));
}

gboolean on_acceptable(gint, GIOCondition, gpointer impl);
gboolean on_peer_readable(gint, GIOCondition, gpointer peer);
gboolean on_peer_deadline(gpointer peer);

GSource* attach(GSource* source, GSourceFunc callback, gpointer data, GMainContext* context) {
  g_source_set_callback(source, callback, data, nullptr);
  g_source_attach(source, context);
  return source;
}

void destroy_source(GSource*& source) {
  if (source == nullptr) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

}  // namespace

struct SingleInstanceListener::Impl {
  InstanceAddress address;
  std::function<void(Handover)> on_handover;
  GMainContext* context = nullptr;
  // Held while this process is the instance: the one who holds it binds the address.
  support::UniqueFd claim;
  support::UniqueFd listening;
  GSource* acceptable = nullptr;
  // The socket file this listener bound, removed when it closes.
  std::optional<std::filesystem::path> bound_file;
  std::map<int, std::unique_ptr<Peer>> peers;

  ~Impl() {
    stop();
    if (context != nullptr) g_main_context_unref(context);
  }

  void stop() {
    while (!peers.empty()) drop(*peers.begin()->second);
    destroy_source(acceptable);
    listening.reset();
    if (bound_file) {
      std::error_code ec;
      std::filesystem::remove(*bound_file, ec);
      bound_file.reset();
    }
    // Only once the file is gone, so the next instance's socket file is never removed by this one.
    claim.reset();
  }

  // Takes the claim on the address; false with `taken` set when another instance holds it.
  bool claim_address(bool& taken, std::string& error_text) {
    const auto lock_file = address.name + ".lock";
    claim.reset(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!claim.valid()) {
      error_text = fmt::format("cannot open {}: {}", lock_file, std::strerror(errno));
      return false;
    }
    while (::flock(claim.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      taken = errno == EWOULDBLOCK;
      error_text = taken ? "another instance holds " + lock_file : std::strerror(errno);
      claim.reset();
      return false;
    }
    return true;
  }

  void drop(Peer& peer) {
    destroy_source(peer.readable);
    destroy_source(peer.deadline);
    peers.erase(peer.fd.get());
  }

  void finish(Peer& peer) {
    auto handover = decode_handover(peer.received);
    if (!handover) {
      logs::warn("lifecycle", "single instance: dropped a malformed hand-over");
      drop(peer);
      return;
    }
    // The acknowledgement fits the socket's buffer; a peer that has gone only misses it.
    (void)::send(peer.fd.get(), kAcknowledgement.data(), kAcknowledgement.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    drop(peer);
    on_handover(std::move(*handover));
  }

  // Reads one chunk; the peer is gone afterwards when it finished or misbehaved.
  void read_from(Peer& peer) {
    char buffer[kReadChunk];
    const auto n = ::recv(peer.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n < 0) {
      logs::warn("lifecycle", "single instance: dropped a connection: {}", std::strerror(errno));
      drop(peer);
      return;
    }
    if (n == 0) {
      finish(peer);
      return;
    }
    if (peer.received.size() + static_cast<std::size_t>(n) > kMaxHandoverBytes) {
      logs::warn("lifecycle", "single instance: dropped a hand-over larger than {} bytes", kMaxHandoverBytes);
      drop(peer);
      return;
    }
    peer.received.append(buffer, static_cast<std::size_t>(n));
  }

  void accept_waiting() {
    for (;;) {
      support::UniqueFd fd(::accept4(listening.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd.valid()) {
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
          logs::warn("lifecycle", "single instance: accepting failed: {}", std::strerror(errno));
        }
        return;
      }
      if (!same_user(fd.get())) {
        logs::warn("lifecycle", "single instance: refused a connection from another user");
        continue;
      }
      add_peer(std::move(fd));
    }
  }

  void add_peer(support::UniqueFd fd) {
    auto peer = std::make_unique<Peer>();
    peer->owner = this;
    peer->readable = attach(g_unix_fd_source_new(fd.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR)),
                            as_source_func(on_peer_readable), peer.get(), context);
    peer->deadline =
        attach(g_timeout_source_new(static_cast<guint>(support::timings().single_instance_read_limit.count())),
               on_peer_deadline, peer.get(), context);
    peer->fd = std::move(fd);
    const int key = peer->fd.get();
    peers.emplace(key, std::move(peer));
  }

  // Binds the address under the claim, taking over a socket file that a dead instance left behind.
  bool bind_address(const NativeAddress& native, std::string& error_text) {
    // Only this user may connect to the file.
    const mode_t previous = ::umask(0077);
    int bound = ::bind(listening.get(), native.get(), native.length);
    if (bound != 0 && errno == EADDRINUSE && left_by_a_dead_instance(native)) {
      ::unlink(address.name.c_str());
      bound = ::bind(listening.get(), native.get(), native.length);
    }
    const int bind_error = errno;
    ::umask(previous);
    if (bound != 0) {
      error_text = std::strerror(bind_error);
      return false;
    }
    bound_file = address.name;
    return true;
  }
};

namespace {

gboolean on_acceptable(gint, GIOCondition, gpointer impl) {
  static_cast<SingleInstanceListener::Impl*>(impl)->accept_waiting();
  return G_SOURCE_CONTINUE;
}

gboolean on_peer_readable(gint, GIOCondition, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  peer->owner->read_from(*peer);
  return G_SOURCE_CONTINUE;
}

gboolean on_peer_deadline(gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  logs::warn("lifecycle", "single instance: dropped a connection that sent no complete hand-over within {} ms",
             support::timings().single_instance_read_limit.count());
  peer->owner->drop(*peer);
  return G_SOURCE_REMOVE;
}

}  // namespace

SingleInstanceListener::SingleInstanceListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstanceListener::~SingleInstanceListener() = default;

namespace {

// Claims and binds the address and listens on it; `taken` tells that another instance holds it.
std::unique_ptr<SingleInstanceListener::Impl> listen_at(const InstanceAddress& address, bool& taken,
                                                        std::string& error_text) {
  const auto native = native_address(address);
  if (!native) {
    error_text = "the socket address does not fit: " + address.name;
    return nullptr;
  }
  auto impl = std::make_unique<SingleInstanceListener::Impl>();
  impl->address = address;
  if (!impl->claim_address(taken, error_text)) return nullptr;
  impl->listening.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!impl->listening.valid()) {
    error_text = std::strerror(errno);
    return nullptr;
  }
  if (!impl->bind_address(*native, error_text)) return nullptr;
  if (::listen(impl->listening.get(), kBacklog) != 0) {
    error_text = std::strerror(errno);
    return nullptr;
  }
  impl->context = g_main_context_ref_thread_default();
  return impl;
}

}  // namespace

std::unique_ptr<SingleInstanceListener> SingleInstanceListener::start(const InstanceAddress& address,
                                                                      std::function<void(Handover)> on_handover,
                                                                      std::string& error_text) {
  bool taken = false;
  auto impl = listen_at(address, taken, error_text);
  if (!impl) return nullptr;
  std::unique_ptr<SingleInstanceListener> listener(new SingleInstanceListener(std::move(impl)));
  listener->deliver_to(std::move(on_handover));
  return listener;
}

void SingleInstanceListener::deliver_to(std::function<void(Handover)> on_handover) {
  impl_->on_handover = std::move(on_handover);
  // Launches that connected before wait in the socket's backlog.
  impl_->acceptable = attach(g_unix_fd_source_new(impl_->listening.get(), G_IO_IN), as_source_func(on_acceptable),
                             impl_.get(), impl_->context);
}

void SingleInstanceListener::close() { impl_->stop(); }

InstanceClaim claim_instance(const InstanceAddress& address, const Handover& handover) {
  // A launch that claimed the address first may not listen yet: this one goes to it all the same.
  const auto deadline = Clock::now() + support::timings().single_instance_answer_limit;
  InstanceClaim claim;
  for (;;) {
    claim.outcome = hand_over_to_running_instance(address, handover);
    if (claim.outcome != HandoverOutcome::NoInstance) return claim;
    bool taken = false;
    if (auto impl = listen_at(address, taken, claim.error_text)) {
      claim.listener.reset(new SingleInstanceListener(std::move(impl)));
      return claim;
    }
    if (!taken) return claim;
    if (Clock::now() >= deadline) {
      claim.outcome = HandoverOutcome::Unanswered;
      return claim;
    }
    std::this_thread::sleep_for(kClaimRetry);
  }
}

}  // namespace tessellar::shell::gtk
