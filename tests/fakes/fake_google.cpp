/*
 * Answers HTTP requests from per-path scripts and points the process's Google endpoints at itself
 * for its lifetime. One catch-all handler receives the requests, records each one, picks the next
 * scripted answer and sends it. Scripts, their counters and the recorded requests share one mutex,
 * because tests change and read them while server threads answer. A test normally scripts its
 * paths first, runs the client code, then inspects what arrived.
 */
#include "fakes/fake_google.hpp"

#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/google_endpoints.hpp"
#include "services/dashboard/gee/google/billing_client.hpp"

namespace tessellar::testing {

// Header names compare without regard to case, as httplib's header map does. An absent header and
// an empty one both give an empty string.
std::string SeenRequest::header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

std::string SeenRequest::query_value(const std::string& name) const {
  const auto found = query.find(name);
  return found == query.end() ? std::string() : found->second;
}

std::string SeenRequest::form_value(const std::string& name) const {
  const auto found = form.find(name);
  return found == form.end() ? std::string() : found->second;
}

FakeGoogle::FakeGoogle() {
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  };
  auto& routes = server_.routes();
  routes.Get(".*", handler);
  routes.Post(".*", handler);
  routes.Put(".*", handler);
  routes.Patch(".*", handler);
  routes.Delete(".*", handler);
  server_.start();
  // The base address contains the port, which is known only after start(), so the override has to
  // follow it. The saved endpoints are the starting point, which leaves the non-Google ones as
  // they were.
  support::override_endpoints(with_google_at(saved_endpoints_, server_.base_url()));
  // A billing listing the process kept from an earlier Google is no answer of this one.
  gee::invalidate_billing_list_cache();
}

FakeGoogle::~FakeGoogle() { support::override_endpoints(saved_endpoints_); }

void FakeGoogle::script(const std::string& path, std::vector<ScriptedAnswer> answers) {
  const std::lock_guard lock(mutex_);
  scripts_[path] = std::move(answers);
  // Scripting a path again starts over at the first new answer, however many requests came before.
  served_[path] = 0;
}

void FakeGoogle::grant_token(const std::string& access_token) {
  answer("/token", {200, nlohmann::json{{"access_token", access_token}, {"expires_in", 3600}}.dump()});
}

std::vector<SeenRequest> FakeGoogle::requests(std::string_view path) const {
  const std::lock_guard lock(mutex_);
  std::vector<SeenRequest> matching;
  for (const auto& seen : seen_) {
    if (seen.path == path) matching.push_back(seen);
  }
  return matching;
}

std::vector<SeenRequest> FakeGoogle::all_requests() const {
  const std::lock_guard lock(mutex_);
  return seen_;
}

void FakeGoogle::serve(const httplib::Request& request, httplib::Response& response) {
  SeenRequest seen{request.method,
                   request.path,
                   {request.params.begin(), request.params.end()},
                   {},
                   request.headers,
                   request.body,
                   std::chrono::steady_clock::now()};
  // The comparison is exact, so a content type with a charset parameter leaves the form empty; the
  // raw body is recorded in either case.
  if (request.get_header_value("Content-Type") == "application/x-www-form-urlencoded") {
    httplib::Params form;
    httplib::detail::parse_query_text(request.body, form);
    seen.form = {form.begin(), form.end()};
  }
  ScriptedAnswer answer{404, google_error(404, "no script for " + request.path)};
  {
    const std::lock_guard lock(mutex_);
    seen_.push_back(std::move(seen));
    auto script = scripts_.find(request.method + " " + request.path);
    // The key "GET /x" is tried before "/x". An empty script still counts as found, so an empty
    // one for the method hides the path's own script and the request gets the 404.
    if (script == scripts_.end()) script = scripts_.find(request.path);
    if (script != scripts_.end() && !script->second.empty()) {
      auto& index = served_[script->first];
      // With two answers, the first request takes index 0, the second index 1, and the third
      // min(2, 1) = 1, which repeats the last. The counter belongs to the matched key, so a
      // method's script and the path's script advance separately.
      answer = script->second[std::min(index, script->second.size() - 1)];
      ++index;
    }
  }
  // The wait happens after the lock is released, so a delayed answer does not hold up other
  // requests or the test's own calls.
  if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
  response.status = answer.status;
  response.set_content(answer.body, answer.content_type);
}

std::string google_error(int status, std::string_view message) {
  return nlohmann::json{{"error", {{"code", status}, {"message", message}}}}.dump();
}

}  // namespace tessellar::testing
