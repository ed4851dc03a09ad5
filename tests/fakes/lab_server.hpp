#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace tessellar::testing {

// The validators a served bundle carries; a request naming them gets 304.
struct LabValidators {
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
};

// A lab's web server on 127.0.0.1: bundles with their validators, redirect chains, bodies
// without a length, large bodies and slow answers. Paths may be added while it serves; an
// unknown path answers 404. Every request is recorded.
class LabServer {
 public:
  LabServer();
  LabServer(const LabServer&) = delete;
  LabServer& operator=(const LabServer&) = delete;

  // `body` with a Content-Length; 304 when If-None-Match equals the ETag or If-Modified-Since
  // equals the Last-Modified.
  void serve(const std::string& path, std::string body, LabValidators validators = {});
  // `body` in chunks, without a Content-Length.
  void serve_chunked(const std::string& path, std::string body);
  // `size` bytes of one repeated character, announced by Content-Length.
  void serve_sized(const std::string& path, std::size_t size);
  // The head at once, then a byte every 50 ms until the client leaves.
  void serve_dribbling(const std::string& path);
  // A head announcing `size` bytes by Content-Length, then nothing until the client leaves.
  void serve_silent(const std::string& path, std::size_t size);
  // The answer only after `delay`.
  void serve_late(const std::string& path, std::string body, std::chrono::milliseconds delay);
  // `path` answers 302 to `location` (a path on this server or a whole URL).
  void redirect(const std::string& path, const std::string& location);
  // `hops` redirects in a row from `path` ("{path}/1", "{path}/2", …), the last one to `target`.
  void redirect_chain(const std::string& path, int hops, const std::string& target);

  // "http://127.0.0.1:{port}{path}"
  std::string url(const std::string& path) const;
  int port() const { return server_.port(); }

  struct Seen {
    std::string path;
    httplib::Headers headers;
  };
  std::vector<Seen> requests() const;
  // The header of the last request of the path; empty when it had none.
  std::string last_header(const std::string& path, const std::string& name) const;

 private:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  void route(const std::string& path, Handler handler);

  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<Seen> seen_;
  LoopbackServer server_;  // last: it stops serving before the routes go
};

}  // namespace tessellar::testing
