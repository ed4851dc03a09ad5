#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/json_record.hpp"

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

// Writes the report under target "frontend" at error level, control characters of the page's
// texts escaped, and flushes the logger, so the report is on disk before the command answers.
// Never fails.
void report_frontend_error(const FrontendErrorPayload& payload);

}  // namespace tessellar::error

namespace tessellar::support {

template <>
struct JsonRecord<error::FrontendErrorPayload> {
  static constexpr std::string_view name = "FrontendErrorPayload";
  static constexpr bool accepts_array = true;
  static constexpr auto fields = std::tuple{
      field("source", &error::FrontendErrorPayload::source), field("message", &error::FrontendErrorPayload::message),
      field("stack", &error::FrontendErrorPayload::stack),   field("url", &error::FrontendErrorPayload::url),
      field("line", &error::FrontendErrorPayload::line),     field("col", &error::FrontendErrorPayload::col),
  };
};

}  // namespace tessellar::support
