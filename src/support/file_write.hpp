#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include <sys/types.h>

#include "support/expected.hpp"

namespace tessellar::support {

// Writes `bytes` as the whole content of `path` through a fresh temporary file of its folder
// renamed over it, so a link found at the name is replaced as an entry and whatever it points
// to is never written. `mode` is the new file's permission before the umask; interrupted writes
// are retried. A failure leaves the earlier content (or the link) in place.
support::Expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                          mode_t mode = 0666);

// The same for a program: the new file is 0755 whatever the umask.
support::Expected<void, std::error_code> write_executable_file(const std::filesystem::path& path,
                                                               std::string_view bytes);

// Writes `bytes` into a new file of the folder named `stem`, six random characters and `suffix`
// ("geo.k3XbQ9.environment.yml"), never one that exists, readable by its owner only; answers its
// path. A failed write removes the file again.
support::Expected<std::filesystem::path, std::error_code> write_unique_file(const std::filesystem::path& folder,
                                                                            std::string_view stem,
                                                                            std::string_view suffix,
                                                                            std::string_view bytes);

// Creates the folder with its missing parents, or accepts the one that is there. A link at the
// folder's own name is refused ("Too many levels of symbolic links") instead of being followed,
// anything else but a folder with "Not a directory": files written into it then stay inside.
// Answers no error on success.
std::error_code create_real_folder(const std::filesystem::path& folder);

// Whether `path` is a link that leads to a folder, the link and the folder both this user's: a
// folder the user moved elsewhere (to another disk, say) and left a link in its place.
bool is_own_link_to_own_folder(const std::filesystem::path& path);

// create_real_folder, except that a link in the folder's place that is_own_link_to_own_folder
// accepts is followed, once: for the folders of a data root that the user may have moved.
std::error_code create_folder_or_own_link(const std::filesystem::path& folder);

}  // namespace tessellar::support
