#include "lib/error_record.hpp"

#include <nlohmann/json.hpp>

namespace tessellar::lib {

nlohmann::json to_bridge_record(const error::AppError& error) {
  error::log_error(error);
  // nlohmann::json keeps keys in byte order: code, message, success.
  return nlohmann::json{
      {"success", false},
      {"code", error::error_code(error.kind)},
      {"message", error::display_text(error)},
  };
}

}  // namespace tessellar::lib
