#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <zip.h>

namespace tessellar::testing {

struct ArchiveEntry {
  std::string name;
  std::string content;
  std::time_t mtime;
  zip_int32_t method;
  zip_int16_t extra_fields;
};

// Every entry of a ZIP archive, in its order; a failed test expectation when it cannot be read.
std::vector<ArchiveEntry> read_archive(const std::filesystem::path& path);

}  // namespace tessellar::testing
