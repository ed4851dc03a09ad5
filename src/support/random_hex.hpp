#pragma once

#include <cstddef>
#include <string>

namespace tessellar::support {

// `bytes` bytes from the system's cryptographic generator, in lower-case hex: names nobody can
// guess (tokens, one-time addresses). A generator that cannot answer is a fatal error.
std::string random_hex(std::size_t bytes);

}  // namespace tessellar::support
