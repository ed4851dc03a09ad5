#pragma once

// Where an exported file goes and how it is written: the desktop's download folder with numbered copies
// instead of overwriting, the file written directly and then shown in the file manager.

#include <filesystem>
#include <string_view>

#include "error/app_error.hpp"

namespace tessellar::shell {
struct Opener;
}

namespace tessellar::conda {

// The desktop's download folder (support::download_dir of HOME, "." without HOME) joined with
// `stem`.`extension`; when that
// exists, "{stem}-{N}.{extension}" for the first N from 2 to 999 that does not, and when all do,
// the same with the Unix seconds in place of N.
std::filesystem::path downloads_target(std::string_view stem, std::string_view extension);

// Creates the missing parent folders (Io "无法创建导出目录 {}: {}"), replaces whatever is at the
// name, a link as an entry (Io "写入 {file_kind} 失败 {}: {}") and asks the opener to reveal the
// file; a failed reveal is dropped, the export has succeeded either way.
error::Result<void> write_and_reveal(const std::filesystem::path& path, std::string_view content,
                                     std::string_view file_kind, const shell::Opener& opener);

}  // namespace tessellar::conda
