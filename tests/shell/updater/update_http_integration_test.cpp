/*
 * Runs http_get against local servers to check where redirects may lead and that a very slow
 * transfer is ended. Both tests go through fetch(), which turns the outcome into one string,
 * either the body or the error text, so a table can compare successes and failures alike.
 */
#include "shell/updater/update_http.hpp"

#include <gtest/gtest.h>

#include "fakes/loopback_server.hpp"
#include "fakes/stalling_server.hpp"
#include "support/expected.hpp"

namespace tessellar::updater {
namespace {

using namespace std::chrono_literals;

HttpGet request_for(std::string url) {
  return {std::move(url), "application/octet-stream", "tessellar-test", 10s, 1024, 1024, 1s};
}

// The body, or the error text after "failed: ".
std::string fetch(const HttpGet& request) {
  std::string body;
  // The body arrives in pieces, so they are joined here; an empty result from the callback tells
  // http_get to go on.
  auto head =
      http_get(request, [&](const HttpResponseHead&, std::string_view chunk) -> support::Expected<void, std::string> {
        body.append(chunk);
        return {};
      });
  return head ? body : "failed: " + head.error();
}

TEST(UpdateHttp, RedirectsKeepToHttpsAndATestServersRequestKeepsToThisMachine) {
  testing::LoopbackServer server;
  // Filled in only after the server has started. The handler below captures it by reference and so
  // reads the final address when a request comes in.
  std::string base;
  server.routes().Get("/off-machine", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("https://192.0.2.1/archive");
  });
  server.routes().Get("/off-machine-by-name", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("https://updates.example.com/archive");
  });
  server.routes().Get("/to-http", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(base + "/archive");
  });
  server.routes().Get("/archive", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("archive", "application/octet-stream");
  });
  server.start();
  base = server.base_url();
  // The first row shows that plain http to the local server is fine as a direct request. The last
  // row is refused although it leads to that same server, because a redirect may not go to http.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/archive", "archive"},
      {"/off-machine",
       "failed: " + base + "/off-machine: a test server's request may not leave this machine (to 192.0.2.1)"},
      // Refused before its name is looked up.
      {"/off-machine-by-name", "failed: " + base +
                                   "/off-machine-by-name: a test server's request may not leave this machine (to "
                                   "updates.example.com)"},
      {"/to-http", "failed: " + base + "/to-http: Protocol \"http\" not supported or disabled in libcurl"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(fetch(request_for(base + path)), expected) << path;
}

TEST(UpdateHttp, ATransferThatTricklesIsGivenUp) {
  const testing::StallingServer server(testing::StallingServer::Behaviour::Trickle);
  auto request = request_for(server.url("/archive"));
  // Raised to 1 GiB so that the slow speed ends the transfer, not the size of the body.
  request.max_body_bytes = 1 << 30;
  const auto fetched = fetch(request);
  // Only the start is compared, since libcurl follows it with speed and time figures.
  EXPECT_TRUE(fetched.starts_with("failed: " + server.url("/archive") + ": Operation too slow.")) << fetched;
}

}  // namespace
}  // namespace tessellar::updater
