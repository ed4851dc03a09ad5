#pragma once

// Where exports go when the user names no file: the Downloads folder, with a free name.

#include <filesystem>
#include <string_view>

namespace tessellar::support {

// HOME joined with "Downloads" ("./Downloads" when HOME is unset).
std::filesystem::path downloads_folder();

// The file name in the folder when nothing is there (links followed), else "{stem}-{N}{ext}"
// for the first free N from 2 to 999, else "{stem}-{Unix seconds}{ext}" without a further test.
std::filesystem::path free_file_path(const std::filesystem::path& folder, std::string_view file_name);

}  // namespace tessellar::support
