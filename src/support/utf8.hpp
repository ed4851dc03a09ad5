#pragma once

#include <string>
#include <string_view>

namespace tessellar::support {

// Text from outside as UTF-8: every maximal invalid subsequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tessellar::support
