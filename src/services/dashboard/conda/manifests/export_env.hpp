#pragma once

// One private environment as a portable manifest: conda packages as name=version soft pins
// without builds, the PyPI-only packages in a pip section; on request written to a named path
// or into the Downloads folder and revealed in the file manager.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "support/json_codec.hpp"

namespace tessellar::shell {
struct Opener;
}

namespace tessellar::conda {

struct CondaEnvironmentInfo;

// The environment is named twice, by name and by interpreter, so that a system environment of
// the same name is never exported by mistake.
struct ExportEnvPayload {
  std::string env_name;
  std::string python_path;
  std::optional<std::string> output_path = std::nullopt;  // takes precedence over `save_to_downloads`
  std::optional<bool> save_to_downloads = std::nullopt;   // absent or null: false
};

struct ExportEnvResult {
  std::string yaml;  // exactly what a written file holds
  std::string env_name;
  std::string source_platform;
  std::uint32_t package_count = 0;  // conda dependencies plus pip entries
  std::vector<std::string> channels;
  bool requested_only = false;
  std::optional<std::string> output_path;  // none when nothing was written
  std::string suggested_filename;
};

// Checks the target, scans it and renders its manifest; writes the file (and reveals it through
// `opener`, a failed reveal dropped) only when the payload asks for one. Blocking. Without
// `outputPath` and `saveToDownloads` it writes and reveals nothing.
error::Result<ExportEnvResult> export_portable_environment(const ExportEnvPayload& payload,
                                                           const shell::Opener& opener);

// export_portable_environment of an environment the caller has just scanned with
// scan_environment_prefix: the same checks, and the scan repeated only when `scanned` is of
// another folder than the one the payload resolves to.
error::Result<ExportEnvResult> export_scanned_environment(const ExportEnvPayload& payload,
                                                          const CondaEnvironmentInfo& scanned,
                                                          const shell::Opener& opener);

// The canonical folder of the private environment the payload names; every refusal is Conda.
// (The prefix is inferred from the interpreter by infer_env_prefix_from_python, which the
// private-environment guard shares with deletion and activation.)
error::Result<std::filesystem::path> resolve_export_target(const ExportEnvPayload& payload);

// Platform runtimes and build tools (by ASCII-lower-cased name), which the target machine
// supplies itself.
bool should_skip_package(std::string_view name);

// The version as a soft pin: python's as major.minor, any other without its local "+…" part.
std::string portable_version_for(std::string_view name, std::string_view version);

// "3.11.9" and "python=3.11" as "3.11"; a text that is no dotted number is returned trimmed.
std::string normalize_python_mm(std::string_view text);

// The name with ASCII letters, digits, "-" and "_" kept, blanks as "_", an "e" before a leading
// digit; "tessellar_env" when nothing is left.
std::string sanitize_yml_env_name(std::string_view text);

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::ExportEnvPayload);
TESSELLAR_JSON_CODEC(tessellar::conda::ExportEnvResult);
