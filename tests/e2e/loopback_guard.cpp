// Preloaded into every program the end-to-end tests start: a name lookup or a connection to an
// address past loopback is refused, and written as one line to $TESSELLAR_LOOPBACK_GUARD_LOG, so
// a suite fails on it instead of a packet leaving the machine. Unix, netlink and loopback traffic
// pass untouched.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool is_loopback(const sockaddr* address) {
  if (address == nullptr) return true;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
  }
  return true;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Names that never leave the machine: loopback's own, this host's name, and literal loopback
// addresses. A literal address past loopback is refused here already.
bool is_local_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name == "localhost" || name == "ip6-localhost" || ends_with(name, ".localhost")) return true;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && name == host) return true;
  const std::string copy(name);
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, copy.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return is_loopback(reinterpret_cast<const sockaddr*>(&v4));
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, copy.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return is_loopback(reinterpret_cast<const sockaddr*>(&v6));
  }
  return false;
}

// One line per attempt, appended with a single write so that processes writing at once do not
// interleave.
void record(const char* what, const char* target) {
  const char* path = std::getenv("TESSELLAR_LOOPBACK_GUARD_LOG");
  if (path == nullptr || *path == '\0') return;
  char program[64] = "?";
  if (const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC); fd >= 0) {
    const ssize_t got = ::read(fd, program, sizeof program - 1);
    program[got > 0 ? got : 0] = '\0';
    if (char* end = std::strchr(program, '\n')) *end = '\0';
    ::close(fd);
  }
  char line[512];
  const int length =
      std::snprintf(line, sizeof line, "%s[%d] %s %s\n", program, static_cast<int>(::getpid()), what, target);
  if (const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
    if (length > 0) {
      const ssize_t written = ::write(fd, line, static_cast<size_t>(std::min<int>(length, sizeof line - 1)));
      static_cast<void>(written);
    }
    ::close(fd);
  }
}

void record_address(const char* what, const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  char target[INET6_ADDRSTRLEN + 8];
  std::snprintf(target, sizeof target, "%s:%u", text, port);
  record(what, target);
}

// Whether a send or connection to `address` is refused: recorded, with errno set for the caller.
bool refused(const char* what, const sockaddr* address) {
  if (is_loopback(address)) return false;
  record_address(what, address);
  errno = ENETUNREACH;
  return true;
}

template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  using Getaddrinfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto real = next_definition<Getaddrinfo>("getaddrinfo");
  if (node != nullptr && !is_local_name(node)) {
    record("resolve", node);
    return EAI_NONAME;
  }
  return real(node, service, hints, result);
}

int connect(int fd, const sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static const auto real = next_definition<Connect>("connect");
  if (refused("connect", address)) return -1;
  return real(fd, address, length);
}

ssize_t sendto(int fd, const void* buffer, size_t size, int flags, const sockaddr* address, socklen_t length) {
  using Sendto = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
  static const auto real = next_definition<Sendto>("sendto");
  if (refused("send", address)) return -1;
  return real(fd, buffer, size, flags, address, length);
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  using Sendmsg = ssize_t (*)(int, const msghdr*, int);
  static const auto real = next_definition<Sendmsg>("sendmsg");
  const auto* address = static_cast<const sockaddr*>(message->msg_name);
  if (message->msg_namelen != 0 && refused("send", address)) return -1;
  return real(fd, message, flags);
}

}  // extern "C"
