/*
 * Builds the manifest text in one string from top to bottom: comment header, name, channels, conda
 * items and, on request, a nested pip list. Both lists go through one item writer and differ only
 * in indent and pin operator. Nothing is sorted, checked or escaped on the way, so the caller must
 * supply values that already read as plain YAML.
 */
#include "services/dashboard/conda/manifests/portable_env_manifest.hpp"

#include <string_view>

#include <fmt/format.h>

namespace tessellar::conda {
namespace {

void append_line(std::string& text, std::string_view line) {
  text.append(line);
  text += '\n';
}

// An empty version leaves out the pin as well: with "=", numpy and 1.26 give "- numpy=1.26", an
// unpinned numpy just "- numpy".
void append_item(std::string& text, std::string_view indent, const PortableDep& dep, std::string_view pin) {
  text.append(indent);
  text.append("- ");
  text.append(dep.name);
  if (!dep.version.empty()) {
    text.append(pin);
    text.append(dep.version);
  }
  text += '\n';
}

}  // namespace

std::string render_environment_yml_inner(const PortableEnvManifest& manifest, bool include_pip) {
  std::string text;
  append_line(text, "# This file may be used to create an environment using:");
  append_line(text, "#    $ conda create --name <env> --file <this file>");
  append_line(text, "#    $ micromamba create -n <env> -f <this file>");
  append_line(text, "#");
  append_line(text, fmt::format("# {}{}", kManifestGeneratedBy, kManifestExportFormat));
  append_line(text, fmt::format("# source-platform: {}", manifest.source_platform));
  append_line(text, "# export-mode: portable (name=version, no builds, no prefix; whitelist pip only)");
  append_line(text, fmt::format("# selection: {}", manifest.requested_only ? "requested_spec" : "all_soft_pins"));
  append_line(text, "#");
  append_line(text, "# Cross-platform note: build strings and platform runtimes were stripped so");
  append_line(text, "# the target machine can re-resolve native libraries for its own OS/arch.");
  append_line(text, "");
  append_line(text, fmt::format("name: {}", manifest.name));
  append_line(text, "channels:");
  for (const auto& channel : manifest.channels) append_line(text, fmt::format("  - {}", channel));
  append_line(text, "dependencies:");
  // Gathered while the conda items are written, so that the pip section adds its own "- pip" only
  // when the manifest lacks one.
  bool names_pip = false;
  for (const auto& dep : manifest.dependencies) {
    append_item(text, "  ", dep, "=");
    names_pip = names_pip || dep.name == "pip";
  }
  if (include_pip && !manifest.pip_dependencies.empty()) {
    // pip itself must be installed for the section to be honoured.
    if (!names_pip) append_line(text, "  - pip");
    // The colon turns this item into a mapping that holds the list below, hence the deeper indent
    // of its entries.
    append_line(text, "  - pip:");
    for (const auto& dep : manifest.pip_dependencies) {
      // PyTorch's catalogue name is "pytorch"; pip knows its distribution as "torch".
      append_item(text, "    ", dep.name == "pytorch" ? PortableDep{"torch", dep.version} : dep, "==");
    }
  }
  return text;
}

}  // namespace tessellar::conda
