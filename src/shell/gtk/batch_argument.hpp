#pragma once

// A batch of answers and events as the string argument of the page's delivery function.

#include <string>

#include <glib.h>

namespace tessellar::shell::gtk {

// The variant takes the text's own buffer, so a big answer is not copied once more on its way
// into WebKit. A GVariant string must be UTF-8 without NUL; the payloads are, so the check (at
// memory speed) only guards against a stray one, which is then made valid.
GVariant* batch_argument(std::string text);

}  // namespace tessellar::shell::gtk
