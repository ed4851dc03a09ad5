#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessellar::testing {

// Whole-file helpers for fixtures; a file that cannot be read reads as empty.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// How often `part` occurs in `text`, without overlaps.
int occurrences(std::string_view text, std::string_view part);

// The names in a folder, sorted.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

}  // namespace tessellar::testing
