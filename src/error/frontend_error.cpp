#include "error/frontend_error.hpp"

#include "support/json_record.hpp"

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

template struct OutOfLineCodec<error::FrontendErrorPayload>;

}  // namespace tessellar::support
