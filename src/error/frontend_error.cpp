/*
 * Names the six fields of a front-end error report for its JSON codec, in their declared order.
 */
#include "error/frontend_error.hpp"

#include "support/json_record.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::error::FrontendErrorPayload, field("source", &R::source),
                            field("message", &R::message), field("stack", &R::stack), field("url", &R::url),
                            field("line", &R::line), field("col", &R::col));
