#pragma once

// Where an exported bundle goes and how it gets there: an explicit path with the bundle's
// extension, or a free name in the Downloads folder; written beside the target as a partial
// file, synced and renamed over the target in one step, then revealed in the file manager.

#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace tessellar::shell {
struct Opener;
}

namespace tessellar::changing {

struct BundleTarget {
  std::string_view default_file_name;           // the name in the Downloads folder
  std::optional<std::string_view> output_path;  // wins when not blank
  bool save_to_downloads = true;
  std::string_view extension;  // without the dot: "vqn" or "vqs"
};

// Writes the text to the chosen target and answers its path as text. A failure leaves an
// existing target as it was; the reveal's outcome is ignored.
error::Result<std::string> resolve_and_write_bundle(std::string_view text, const BundleTarget& target,
                                                    const shell::Opener& opener);

}  // namespace tessellar::changing
