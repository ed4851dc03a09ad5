/*
 * Holds the stop request as one process-wide eventfd counter: a write raises it, a poll looks
 * without consuming it, and a read sets it back to zero.
 */
#include "services/welcome/download_stop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tessellar::welcome {
namespace {

int stop_fd() {
  // Stays readable from its first write until read again; never closed.
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

}  // namespace

int toolchain_download_stop_fd() { return stop_fd(); }

void stop_toolchain_download() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(stop_fd(), &one, sizeof one);
}

void rearm_toolchain_download_stop() {
  std::uint64_t asked = 0;
  // At zero the non-blocking read fails at once, so rearming an unasked stop returns immediately.
  [[maybe_unused]] const ssize_t read_back = read(stop_fd(), &asked, sizeof asked);
}

bool toolchain_download_stop_asked() {
  pollfd asked{stop_fd(), POLLIN, 0};
  return ::poll(&asked, 1, 0) == 1 && (asked.revents & POLLIN) != 0;
}

}  // namespace tessellar::welcome
