/*
 * Replaces markup's special characters with entities in a single pass, so the ampersand that
 * begins an entity is not itself escaped again.
 */
#include "shell/platform/notification_markup.hpp"

namespace tessellar::shell::platform {

std::string escape_notification_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace tessellar::shell::platform
