/*
 * Searches a folder for a render node that this process can both read and write, and makes no
 * further access checks once one passes.
 */
#include "shell/platform/gpu_render_node.hpp"

#include <unistd.h>

#include <string_view>

#include "support/dir_entries.hpp"

namespace tessellar::shell::platform {

bool has_gpu_render_node(const std::filesystem::path& dri_folder) {
  bool found = false;
  (void)support::list_folder(support::open_folder(AT_FDCWD, dri_folder.c_str()),
                             [&](int at, std::string_view name, support::EntryType) {
                               if (!found && name.starts_with("renderD")) {
                                 // One denied node does not settle it: with renderD128 refused and
                                 // renderD129 granted, the answer is true.
                                 found = ::faccessat(at, name.data(), R_OK | W_OK, 0) == 0;
                               }
                             });
  return found;
}

}  // namespace tessellar::shell::platform
