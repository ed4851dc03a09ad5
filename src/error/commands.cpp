#include "error/commands.hpp"

#include "logs/logger.hpp"

namespace tessellar::error {

void report_frontend_error(const FrontendErrorPayload& payload) {
  // Only absent fields take the fallbacks; a given empty text stays empty. The record spans three
  // lines and one more for each further line of the stack; the other fields are escaped whole.
  const auto stack = logs::lines_from_outside(payload.stack.value_or("无可用堆栈 (no stack trace)"));
  logs::error("frontend", "【UI异常】source={} | {} | page={} | loc={}:{}\n[stack]\n{}",
              payload.source.value_or("unknown"), payload.message, payload.url.value_or("unknown"),
              payload.line.value_or(0), payload.col.value_or(0), logs::verbatim(stack));
  logs::flush();
}

}  // namespace tessellar::error
