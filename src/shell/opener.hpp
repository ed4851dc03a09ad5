#pragma once

#include <filesystem>
#include <functional>

#include "error/app_error.hpp"

namespace tessellar::shell {

// The desktop shell's opener service. A failure carries the opener's own text as its detail.
struct Opener {
  // Opens the path with the system's default handler: checks that the path exists, then starts
  // the system's open command without waiting for it.
  std::function<error::Result<void>(const std::filesystem::path& path)> open_path;
  // Resolves the path to its canonical form and asks the file manager to show its folder with
  // the item selected.
  std::function<error::Result<void>(const std::filesystem::path& path)> reveal_item;
};

}  // namespace tessellar::shell
