#pragma once

#include <filesystem>
#include <functional>

#include "error/app_error.hpp"

namespace tessellar::shell {

// The desktop shell's opener service, called on the UI thread. A failure carries the opener's
// own text as its detail.
struct Opener {
  // What a reveal's outcome is handed to, on the UI thread.
  using RevealDone = std::function<void(error::Result<void> outcome)>;

  // Opens the path with the system's default handler: checks that the path exists, then starts
  // the system's open command without waiting for it.
  std::function<error::Result<void>(const std::filesystem::path& path)> open_path;
  // Resolves the path to its canonical form and asks the file manager to show its folder with
  // the item selected. Does not wait for the file manager: `done` gets the outcome later (or at
  // once, for a path that cannot be resolved).
  std::function<void(const std::filesystem::path& path, RevealDone done)> reveal_item;
};

}  // namespace tessellar::shell
