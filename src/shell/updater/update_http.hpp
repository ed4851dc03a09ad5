#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tessellar::updater {

struct HttpGet {
  std::string url;
  std::string accept;
  std::string user_agent;
  std::chrono::milliseconds time_limit{0};
  std::uint64_t max_body_bytes = 0;
  // A transfer slower than this for `stall_window` (whole seconds) is given up; 0: no bound.
  long stall_bytes_per_second = 0;
  std::chrono::seconds stall_window{0};
};

struct HttpResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // from the Content-Length header
};

// Receives the body of a 2xx answer chunk by chunk, in order; an error text stops the transfer.
using BodySink =
    std::function<support::Expected<void, std::string>(const HttpResponseHead& head, std::string_view chunk)>;

// One GET with the system's certificate store. Up to three redirects are followed, to https
// addresses only; a request to a loopback address (a test server) neither looks up nor connects
// to another host.
// Answers the head once the whole body has arrived; the body of an answer outside 2xx is not
// read. No answer (network, TLS, a refused redirect, the time limit, a stall), and a 2xx body
// longer than `max_body_bytes` (by its header or its bytes) or shorter than its Content-Length,
// fail with the reason.
support::Expected<HttpResponseHead, std::string> http_get(const HttpGet& request, const BodySink& sink);

}  // namespace tessellar::updater
