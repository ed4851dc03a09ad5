#pragma once

// The portable environment manifest: an environment as it travels between machines (name,
// channels, conda packages as name=version soft pins, PyPI packages) and its one text form.

#include <string>
#include <string_view>
#include <vector>

namespace tessellar::conda {

// The header comment "# {marker}{format}" by which a reader recognises a manifest of ours.
inline constexpr std::string_view kManifestGeneratedBy = "generated-by: Tessellar export-format=";
inline constexpr std::string_view kManifestExportFormat = "2";

struct PortableDep {
  std::string name;
  std::string version;  // empty: unpinned
};

struct PortableEnvManifest {
  std::string name;
  std::vector<std::string> channels;
  std::vector<PortableDep> dependencies;  // written in this order
  std::vector<PortableDep> pip_dependencies;
  std::string source_platform;
  std::string python_version;  // major.minor, possibly empty; not written
  bool requested_only = false;
};

// The manifest text: the fixed comment header with the generated-by marker, then name,
// channels and dependencies, and with `include_pip` a pip section when there are pip entries.
// Values are written byte for byte, unquoted; every line ends with one line feed.
std::string render_environment_yml_inner(const PortableEnvManifest& manifest, bool include_pip);

}  // namespace tessellar::conda
