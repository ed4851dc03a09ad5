#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "support/expected.hpp"

namespace tessellar::support {

// The first `max_bytes` bytes of a regular file (all of a shorter file) in one go, or the
// system's error (interrupted reads retried). A bound keeps a file that grows while it is read
// from filling memory. Anything else is refused at once, without reading: a folder with
// "Is a directory", a FIFO, socket or device with `not_a_regular_file()`, since reading those
// may wait for ever.
support::Expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path,
                                                                 std::size_t max_bytes);

// The whole content of a regular file, refused as read_file_prefix refuses.
inline support::Expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  return read_file_prefix(path, std::numeric_limits<std::size_t>::max());
}

// The same for the file `name` in the folder open as `folder_fd`, read whole, the text's capacity
// exceeding its size by at least `spare` bytes (for parsers that read a little past the end).
support::Expected<std::string, std::error_code> read_whole_file_at(int folder_fd, const char* name,
                                                                   std::size_t spare = 0);

// Reads from a file already open (and checked by its caller) the way read_file_prefix reads.
support::Expected<std::string, std::error_code> read_open_file_prefix(int fd, std::size_t max_bytes);

// "not a regular file".
std::error_code not_a_regular_file();

}  // namespace tessellar::support
