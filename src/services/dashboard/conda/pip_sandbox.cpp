#include "services/dashboard/conda/pip_sandbox.hpp"

namespace tessellar::conda {

std::string pep503_name(std::string_view name) {
  std::string normalised;
  bool separator_pending = false;
  for (const char c : name) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    if (lower || upper || digit) {
      if (separator_pending && !normalised.empty()) normalised += '-';
      separator_pending = false;
      normalised += upper ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (c == '-' || c == '.' || c == '_') {
      separator_pending = true;
    }
  }
  return normalised;
}

}  // namespace tessellar::conda
