#include "fakes/loopback_server.hpp"

#include <chrono>
#include <stdexcept>

namespace tessellar::testing {

LoopbackServer::LoopbackServer() = default;

LoopbackServer::~LoopbackServer() {
  if (!thread_.joinable()) return;
  // A stop that comes before the serving thread has entered its loop is lost, so stop until the
  // thread has ended.
  do {
    server_.stop();
  } while (served_.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout);
  thread_.join();
}

void LoopbackServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("loopback server could not bind 127.0.0.1");
  std::promise<void> ended;
  served_ = ended.get_future();
  thread_ = std::thread([this, ended = std::move(ended)]() mutable {
    server_.listen_after_bind();
    ended.set_value();
  });
}

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace tessellar::testing
