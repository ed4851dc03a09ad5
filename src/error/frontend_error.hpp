#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/json_codec.hpp"

namespace tessellar::error {

// One error that the front end caught (an uncaught script error, a rejected promise, a failed
// command), reported for the application log. Only `message` is required.
struct FrontendErrorPayload {
  // Where the front end caught it: "window", "unhandledrejection", "invoke", "manual" or a
  // label of its component framework; not interpreted here.
  std::optional<std::string> source;
  std::string message;
  std::optional<std::string> stack;
  std::optional<std::string> url;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> col;
};

}  // namespace tessellar::error

TESSELLAR_JSON_CODEC(tessellar::error::FrontendErrorPayload);
