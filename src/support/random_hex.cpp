/*
 * Draws random bytes and spells each as two hex digits, so the text is twice as long as the byte
 * count.
 */
#include "support/random_hex.hpp"

#include <openssl/rand.h>

#include <vector>

#include "support/log_sink.hpp"

namespace tessellar::support {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> drawn(bytes);
  if (RAND_bytes(drawn.data(), static_cast<int>(drawn.size())) != 1) sink_panic("no randomness for a secret name");
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes);
  for (const unsigned char b : drawn) {
    // High half first: 0xa7 becomes "a7".
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0f];
  }
  return hex;
}

}  // namespace tessellar::support
