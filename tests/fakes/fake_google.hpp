#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/loopback_server.hpp"
#include "support/endpoints.hpp"

namespace tessellar::testing {

struct ScriptedAnswer {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  // Waited before answering, for time-out tests.
  std::chrono::milliseconds delay{0};
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> query;
  std::multimap<std::string, std::string> form;  // a form-encoded body, decoded
  httplib::Headers headers;
  std::string body;
  std::chrono::steady_clock::time_point arrived;

  std::string header(const std::string& name) const;
  std::string query_value(const std::string& name) const;
  std::string form_value(const std::string& name) const;
};

// Google's REST services on 127.0.0.1, every path answered from a script. While it lives the
// endpoints record points every Google service at it. A path without a script answers 404. It
// starts with the process's billing listing forgotten.
class FakeGoogle {
 public:
  FakeGoogle();
  ~FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  // The answers for the path (any method), one per request in order; the last one repeats.
  void script(const std::string& path, std::vector<ScriptedAnswer> answers);
  void answer(const std::string& path, ScriptedAnswer answer) { script(path, {std::move(answer)}); }
  // The same for one method ("GET", "DELETE", …) of the path; it takes precedence over the
  // path's own script.
  void script(const std::string& method, const std::string& path, std::vector<ScriptedAnswer> answers) {
    script(method + " " + path, std::move(answers));
  }
  void answer(const std::string& method, const std::string& path, ScriptedAnswer answer) {
    script(method, path, {std::move(answer)});
  }
  // A token endpoint that hands out `access_token` for an hour.
  void grant_token(const std::string& access_token = "ya29.fake-access-token");

  std::vector<SeenRequest> requests(std::string_view path) const;
  std::size_t count(std::string_view path) const { return requests(path).size(); }
  std::vector<SeenRequest> all_requests() const;
  std::string base_url() const { return server_.base_url(); }

 private:
  void serve(const httplib::Request& request, httplib::Response& response);

  const support::Endpoints saved_endpoints_ = support::endpoints();
  LoopbackServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<ScriptedAnswer>, std::less<>> scripts_;
  std::map<std::string, std::size_t, std::less<>> served_;
  std::vector<SeenRequest> seen_;
};

// A Google JSON error body {"error": {"code": status, "message": message}}.
std::string google_error(int status, std::string_view message);

}  // namespace tessellar::testing
