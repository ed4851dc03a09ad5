/*
 * Reads, writes, counts and lists for test fixtures, with stream errors left unreported.
 */
#include "support_lib/files.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tessellar::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // Replaces the former content. The parent folder must exist, since none is created here.
  std::ofstream(path, std::ios::binary) << bytes;
}

int occurrences(std::string_view text, std::string_view part) {
  int count = 0;
  // Continues behind each match, so "aa" occurs once in "aaa". `part` must not be empty, or the
  // search would never advance.
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order, so sorting makes comparisons repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tessellar::testing
