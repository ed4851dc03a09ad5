#include "error/commands.hpp"

#include "logs/logger.hpp"
#include "support/text.hpp"

namespace tessellar::error {

void report_frontend_error(const FrontendErrorPayload& payload) {
  // Only absent fields take the fallbacks; a given empty text stays empty. The page's texts are
  // escaped, so none of them can begin a forged record of its own.
  using support::escape_control_characters;
  logs::error("frontend", "【UI异常】source={} | {} | page={} | loc={}:{}\n[stack]\n{}",
              escape_control_characters(payload.source.value_or("unknown")), escape_control_characters(payload.message),
              escape_control_characters(payload.url.value_or("unknown")), payload.line.value_or(0),
              payload.col.value_or(0),
              escape_control_characters(payload.stack.value_or("无可用堆栈 (no stack trace)")));
  logs::flush();
}

}  // namespace tessellar::error
