#pragma once

#include <string>
#include <string_view>

namespace tessellar::shell::platform {

// A notification body written so that a server rendering the body's markup shows the text as
// given: task and project names come from other people, and a lone `&` makes the markup invalid.
std::string escape_notification_markup(std::string_view text);

}  // namespace tessellar::shell::platform
