#pragma once

#include <httplib.h>

#include <future>
#include <string>
#include <thread>

namespace tessellar::testing {

// An HTTP server on 127.0.0.1 at a free port, serving the routes a test registers on `routes()`
// before `start()`, on a thread of its own until the object is destroyed.
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& routes() { return server_; }
  // Binds and starts serving; the socket listens once this returns, so clients may connect at once.
  void start();
  int port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string base_url() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  std::future<void> served_;  // ready once the serving thread has returned
  int port_ = -1;
};

}  // namespace tessellar::testing
