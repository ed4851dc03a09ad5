/*
 * Turns reply statuses and bodies into plain answers: a missing or wrongly typed member gives
 * nullopt instead of an exception, and the error-message reader is the pointer walk with a fixed
 * path.
 */
#include "services/dashboard/gee/google/google_reply.hpp"
#include <nlohmann/json.hpp>

#include "support/text.hpp"

namespace tessellar::gee {

bool is_success_status(int status) { return status >= 200 && status <= 299; }

std::optional<std::string> string_at(const support::Json& value, std::string_view pointer) {
  const support::Json* node = &value;
  while (!pointer.empty()) {
    // With "/error/message" the first round takes the key "error" and leaves "/message"; the
    // second takes "message", finds no further slash and empties the pointer. An array or a text
    // met on the way gives nullopt.
    pointer.remove_prefix(1);  // the '/'
    const auto end = pointer.find('/');
    const std::string key(pointer.substr(0, end));
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    if (!node->is_object()) return std::nullopt;
    const auto found = node->find(key);
    if (found == node->end()) return std::nullopt;
    node = &*found;
  }
  if (!node->is_string()) return std::nullopt;
  return node->get<std::string>();
}

std::optional<std::string> google_error_message(const support::Json& body) { return string_at(body, "/error/message"); }

support::Json json_or_empty_object(std::string_view body) {
  auto parsed = support::parse_json(body);
  return parsed ? std::move(*parsed) : support::Json::object();
}

std::optional<std::string> trimmed_text(const support::Json& object, std::string_view key) {
  // Tested first because a parsed body can be an array or a bare value, which has no members.
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(std::string(key));
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const auto trimmed = support::trim_unicode(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace tessellar::gee
