#pragma once

#include "error/frontend_error.hpp"

namespace tessellar::error {

// Writes the report under target "frontend" at error level, control characters of the page's
// texts escaped, and flushes the logger, so the report is on disk before the command answers.
// Never fails.
void report_frontend_error(const FrontendErrorPayload& payload);

}  // namespace tessellar::error
