#pragma once

#include <string>
#include <vector>

namespace tessellar::testing {

// One entry of a test archive.
struct TarEntry {
  enum class Kind { File, Directory, Symlink, Hardlink };
  std::string path;
  std::string content;  // a file's bytes, or a link's target
  Kind kind = Kind::File;
};

// A gzip-compressed tar archive (pax) of the entries, in order, written by libarchive.
std::string gzip_tar(const std::vector<TarEntry>& entries);

}  // namespace tessellar::testing
