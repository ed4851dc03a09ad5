#pragma once

#include <span>
#include <string_view>

namespace tessellar::shell {

// One file of the front end's build output, compressed as one Brotli stream.
struct EmbeddedAsset {
  std::string_view path;    // "/index.html", "/assets/index-….js"
  std::string_view brotli;  // the compressed bytes, in the executable's read-only data
};

// Path → compressed bytes, sorted by path (the build tool sorts them).
struct AssetTable {
  std::span<const EmbeddedAsset> assets;
};

// The asset stored under exactly this key, or nullptr. Allocates nothing.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key);

// The front end compiled into the executable (generated at build time).
const AssetTable& embedded_front_end();

// The shell's own pictures (the window icon), generated the same way.
const AssetTable& embedded_shell_icons();

}  // namespace tessellar::shell
