#pragma once

#include <filesystem>
#include <functional>

#include "error/app_error.hpp"

namespace tessellar::shell {

// The desktop shell's opener service. `open_path` is called on the UI thread; `reveal_item` may
// be called from any thread, since it only hands its work to the UI loop. A failure carries the
// opener's own text as its detail.
struct Opener {
  // What a reveal's outcome is handed to, on the UI thread (or at once on the caller's thread,
  // see reveal_item).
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
