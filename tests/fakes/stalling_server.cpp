/*
 * Listens on a free loopback port and then hangs in a chosen way, so tests can exercise client
 * time-outs. For NeverAccept the constructor fills the backlog and starts no thread; the other
 * behaviours run a poll loop on one thread that watches a stop event, the listener and the current
 * client. The destructor signals the stop event and joins that thread, so no request can keep the
 * server alive.
 */
#include "fakes/stalling_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace tessellar::testing {
namespace {

using support::UniqueFd;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool send_text(int fd, std::string_view text) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would kill the test process. A partial send counts as a failure too.
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

}  // namespace

StallingServer::StallingServer(Behaviour behaviour, std::chrono::milliseconds trickle_pause)
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), stop_(eventfd(0, EFD_CLOEXEC)) {
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel choose a free port, and getsockname writes it back into
  // address, where port_ is read from.
  if (!listener_.valid() || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::listen(listener_.get(), behaviour == Behaviour::NeverAccept ? 0 : 8) != 0) {
    throw std::runtime_error("stalling server could not listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  if (behaviour == Behaviour::NeverAccept) {
    // Connections that nobody accepts fill the backlog; the kernel then leaves new ones unanswered.
    for (int i = 0; i < 2; ++i) {
      // Non-blocking, because a connect to a full backlog would otherwise hang the constructor
      // itself.
      UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      const sockaddr_in target = loopback(port_);
      (void)::connect(filler.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target);
      held_.push_back(std::move(filler));
    }
    return;
  }
  thread_ = std::thread([this, behaviour, trickle_pause] { serve(behaviour, trickle_pause); });
}

StallingServer::~StallingServer() {
  const std::uint64_t one = 1;
  // The event is never read back, so it stays readable and the loop sees it at its next poll,
  // whatever it was doing.
  [[maybe_unused]] const ssize_t written = ::write(stop_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

std::string StallingServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void StallingServer::serve(Behaviour behaviour, std::chrono::milliseconds trickle_pause) {
  UniqueFd client;
  bool answering = false;
  for (;;) {
    // Without a client the third descriptor is -1, which poll ignores and reports with no events.
    std::array<pollfd, 3> fds{pollfd{stop_.get(), POLLIN, 0}, pollfd{listener_.get(), POLLIN, 0},
                              pollfd{client.valid() ? client.get() : -1, POLLIN, 0}};
    // Only a trickling answer needs to wake up by itself; otherwise the loop sleeps until a
    // descriptor has something.
    const int timeout = answering ? static_cast<int>(trickle_pause.count()) : -1;
    if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      // The earlier connection is kept open but no longer polled or written to, so its client sees
      // a stall and not a close.
      if (client.valid()) held_.push_back(std::move(client));
      client = UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      answering = false;
      // The remaining poll result belongs to the previous client, so the loop polls again before
      // reading from the new one.
      continue;
    }
    if (fds[2].revents != 0) {
      std::array<char, 4096> request{};
      // Reading also drains the request, which would otherwise make poll return at once each time.
      // Zero or an error means the client has gone.
      if (::read(client.get(), request.data(), request.size()) <= 0) {
        client.reset();
        answering = false;
        continue;
      }
      constexpr std::string_view kLargeAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n";
      // Further request data during a trickle does not send a second head. At the default pause of
      // 200 ms, the announced 10000000 bytes would take about 23 days.
      if (behaviour == Behaviour::Trickle && !answering) answering = send_text(client.get(), kLargeAnswer);
      if (behaviour == Behaviour::SendHeadThenNothing) {
        send_text(client.get(), std::string(kLargeAnswer) + std::string(kStalledHeadBytes, 'x'));
      }
      continue;
    }
    // Reached only when poll timed out, so one byte goes out per pause; a failed send drops the
    // client and returns the loop to waiting without a limit.
    if (answering && !send_text(client.get(), "x")) {
      client.reset();
      answering = false;
    }
  }
}

}  // namespace tessellar::testing
