#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/unique_fd.hpp"

namespace tessellar::testing {

// A download server on 127.0.0.1 that never delivers: the ways a connection can hang.
class StallingServer {
 public:
  enum class Behaviour {
    // Accepts the connection and the request, then sends nothing.
    SendNothing,
    // Answers 200 with a large body, of which it sends one byte per `trickle_pause`.
    Trickle,
    // Listens with a full backlog and never accepts, so connecting never completes.
    NeverAccept,
    // Answers 200 with a large body, sends its first `kStalledHeadBytes` bytes, then nothing.
    SendHeadThenNothing,
  };

  static constexpr std::size_t kStalledHeadBytes = 2048;

  explicit StallingServer(Behaviour behaviour,
                          std::chrono::milliseconds trickle_pause = std::chrono::milliseconds(200));
  ~StallingServer();
  StallingServer(const StallingServer&) = delete;
  StallingServer& operator=(const StallingServer&) = delete;

  // "http://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const;

 private:
  void serve(Behaviour behaviour, std::chrono::milliseconds trickle_pause);

  support::UniqueFd listener_;
  support::UniqueFd stop_;
  std::vector<support::UniqueFd> held_;  // connections kept open, and the backlog's fillers
  int port_ = -1;
  std::thread thread_;
};

}  // namespace tessellar::testing
