#pragma once

#include <nlohmann/json_fwd.hpp>

#include "error/app_error.hpp"

namespace tessellar::lib {

// The bridge's error record {code, message, success:false} of a failed command; logs the error
// first.
nlohmann::json to_bridge_record(const error::AppError& error);

}  // namespace tessellar::lib
