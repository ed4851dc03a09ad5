#pragma once

#include <string_view>

namespace tessellar::shell {

// The page's side of the bridge as page_bridge.js holds it (compiled in), markers unfilled;
// `bridge_script` fills them.
std::string_view page_bridge_source();

}  // namespace tessellar::shell
