/*
 * Serves bundles, redirects and deliberately awkward responses to download tests from a table of
 * handlers keyed by path. One catch-all GET handler records the request, looks up the path and
 * runs what it finds; the serve and redirect methods differ only in the handler they put in the
 * table. A mutex guards the table and the recorded requests, so a test can add or replace routes
 * while the server is running.
 */
#include "fakes/lab_server.hpp"

#include <memory>
#include <thread>

namespace tessellar::testing {

LabServer::LabServer() {
  server_.routes().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      // Recording comes before the lookup, so requests that end in 404 show up in requests() too.
      seen_.push_back({request.path, request.headers});
      // The handler is copied out and called after the lock is gone. A slow one therefore blocks
      // neither other requests nor route(), and replacing a route does not disturb a call in
      // progress.
      if (auto found = routes_.find(request.path); found != routes_.end()) handler = found->second;
    }
    if (!handler) {
      response.status = 404;
      response.set_content("not here", "text/plain");
      return;
    }
    handler(request, response);
  });
  server_.start();
}

void LabServer::route(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

void LabServer::serve(const std::string& path, std::string body, LabValidators validators) {
  route(path, [body = std::move(body), validators](const httplib::Request& request, httplib::Response& response) {
    if (validators.etag) response.set_header("ETag", *validators.etag);
    if (validators.last_modified) response.set_header("Last-Modified", *validators.last_modified);
    // Each validator counts only if the bundle has one; otherwise a request without the header
    // would compare equal to an empty value. The comparison is plain string equality, so a list of
    // tags or an earlier or later date does not match.
    const bool tag_matches = validators.etag && request.get_header_value("If-None-Match") == *validators.etag;
    const bool date_matches =
        validators.last_modified && request.get_header_value("If-Modified-Since") == *validators.last_modified;
    if (tag_matches || date_matches) {
      response.status = 304;
      return;
    }
    response.set_content(body, "application/octet-stream");
  });
}

void LabServer::serve_chunked(const std::string& path, std::string body) {
  // The content provider runs after the handler has returned, so it shares ownership of the body
  // instead of referring to the handler's copy, which a new route could destroy.
  route(path, [body = std::make_shared<const std::string>(std::move(body))](const httplib::Request&,
                                                                            httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= body->size()) {
            sink.done();
            return true;
          }
          // A body of 150000 bytes goes out as 65536, 65536 and 18928 bytes; the next call finds
          // the offset at the end and finishes the response. An empty body finishes on the first
          // call.
          const std::size_t piece = std::min<std::size_t>(65536, body->size() - offset);
          return sink.write(body->data() + offset, piece);
        });
  });
}

void LabServer::serve_sized(const std::string& path, std::size_t size) {
  route(path, [size](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(size, "application/octet-stream",
                                  [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                    // httplib calls the provider again with the remaining length
                                    // until the announced size is sent, so at most 64 KiB is in
                                    // memory per call, whatever the size.
                                    const std::string piece(std::min<std::size_t>(length, 65536), 'x');
                                    return sink.write(piece.data(), piece.size());
                                  });
  });
}

void LabServer::serve_dribbling(const std::string& path) {
  route(path, [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // The stream never calls done(); a failed write, once the client has gone, is what ends it.
      return sink.write("x", 1);
    });
  });
}

void LabServer::serve_silent(const std::string& path, std::size_t size) {
  route(path, [size](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(size, "application/octet-stream",
                                  [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                    // Returning true without writing makes httplib call again,
                                    // which keeps the connection open and idle. Once the socket is
                                    // no longer writable, false ends the response and frees the
                                    // server thread.
                                    return sink.is_writable();
                                  });
  });
}

void LabServer::serve_late(const std::string& path, std::string body, std::chrono::milliseconds delay) {
  route(path, [body = std::move(body), delay](const httplib::Request&, httplib::Response& response) {
    // The sleep is in the handler itself, so not even the status line goes out before the delay is
    // over.
    std::this_thread::sleep_for(delay);
    response.set_content(body, "application/octet-stream");
  });
}

void LabServer::redirect(const std::string& path, const std::string& location) {
  route(path, [location](const httplib::Request&, httplib::Response& response) { response.set_redirect(location); });
}

void LabServer::redirect_chain(const std::string& path, int hops, const std::string& target) {
  std::string from = path;
  // With 3 hops, path leads to path/1, path/1 to path/2, and the call after the loop sends path/2
  // to the target. With 1 hop the loop is skipped and path goes straight to the target.
  for (int hop = 1; hop < hops; ++hop) {
    const std::string next = path + "/" + std::to_string(hop);
    redirect(from, next);
    from = next;
  }
  redirect(from, target);
}

std::string LabServer::url(const std::string& path) const { return server_.base_url() + path; }

std::vector<LabServer::Seen> LabServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::string LabServer::last_header(const std::string& path, const std::string& name) const {
  std::lock_guard lock(mutex_);
  for (auto it = seen_.rbegin(); it != seen_.rend(); ++it) {
    if (it->path != path) continue;
    const auto found = it->headers.find(name);
    // The newest request for the path decides: if it lacks the header the result is empty, even
    // when an older request carried it.
    return found == it->headers.end() ? std::string() : found->second;
  }
  return {};
}

}  // namespace tessellar::testing
