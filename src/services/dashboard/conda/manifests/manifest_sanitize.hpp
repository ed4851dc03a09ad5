#pragma once

// Cleaning a parsed manifest for this machine: whitelisted channels only, conda items as
// name=version without builds or operators, platform runtimes and unsafe names dropped,
// PyPI-only catalogue packages moved to pip, a supported Python and a sandbox name settled.
// Every change leaves one readable warning. Pure functions apart from the catalogue lookup.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "services/dashboard/conda/manifests/manifest_lines.hpp"
#include "services/dashboard/conda/manifests/portable_env_manifest.hpp"

namespace tessellar::conda {

struct SanitizedImport {
  // Conda dependencies "python" first, then by name; pip ones in manifest order; platform
  // the running build's; never requested-only.
  PortableEnvManifest manifest;
  std::vector<std::string> warnings;
  // The manifest's own name, trimmed, possibly empty or invalid.
  std::string original_name;
  std::optional<std::string> source_platform_hint;
  // False when a suggested candidate or the fallback "imported" stands in the manifest.
  bool name_valid_for_sandbox = false;
  bool pip_section_dropped = false;
  bool builds_stripped = false;
};

// The marker check, the line parser and the cleaning, stopping at the first refusal. A
// non-blank override must pass validate_sandbox_env_name.
error::Result<SanitizedImport> parse_and_sanitize(std::string_view text,
                                                  const std::optional<std::string>& env_name_override);

error::Result<SanitizedImport> sanitize_raw_env(RawEnvYml raw, const std::optional<std::string>& env_name_override);

// The trimmed name when it may name a private environment: 1 to 10 ASCII letters, digits and
// "_", not led by a digit, and none of "env", "base" and "tessellar".
error::Result<std::string> validate_sandbox_env_name(std::string_view name);

}  // namespace tessellar::conda
