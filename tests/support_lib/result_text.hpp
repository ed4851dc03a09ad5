#pragma once

#include <string>

#include "error/app_error.hpp"

namespace tessellar::testing {

// A check that yields a text, as one string: the text, or the refusal's own words.
inline std::string outcome_text(const error::Result<std::string>& result) {
  return result ? *result : error::display_text(result.error());
}

}  // namespace tessellar::testing
