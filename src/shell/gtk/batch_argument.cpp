/*
 * Turns a text into a string variant that takes over the text's buffer, or into a repaired copy
 * when the text is not valid.
 */
#include "shell/gtk/batch_argument.hpp"

#include <cstring>

#include <simdjson.h>

namespace tessellar::shell::gtk {

GVariant* batch_argument(std::string text) {
  const bool valid =
      simdjson::validate_utf8(text.data(), text.size()) && std::memchr(text.data(), '\0', text.size()) == nullptr;
  if (!valid) return g_variant_new_take_string(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  auto* owned = new std::string(std::move(text));
  // The size counts the closing NUL, which a serialised GVariant string must include: "abc" gives
  // 4 bytes.
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->c_str(), owned->size() + 1, [](gpointer buffer) { delete static_cast<std::string*>(buffer); }, owned);
  GVariant* argument = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return argument;
}

}  // namespace tessellar::shell::gtk
