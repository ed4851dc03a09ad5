#pragma once

#include <string>

#include "error/app_error.hpp"

namespace tessellar::gee {

// A refusal or failure of the Google features, all of them GCloud errors.
inline tl::unexpected<error::AppError> gcloud_failure(std::string detail) {
  return error::fail(error::AppError::gcloud(std::move(detail)));
}

}  // namespace tessellar::gee
