#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "support/expected.hpp"
#include "support/semver.hpp"

namespace tessellar::updater {

// Where one release archive lies and its signature (base64 of a minisign signature file).
struct ReleaseAsset {
  std::string url;
  std::string signature;
};

// The release manifest an update endpoint answers with.
struct ReleaseManifest {
  support::SemanticVersion version;
  std::string version_text;  // canonical: without leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 text
  // The platform form's entries; empty in the single form, where `single` holds the one archive.
  std::map<std::string, ReleaseAsset, std::less<>> platforms;
  std::optional<ReleaseAsset> single;
  nlohmann::json raw;  // the document as received
};

// Reads a manifest in the platform or the single form; keys it does not know are ignored. The
// error says why the document is not a valid manifest.
support::Expected<ReleaseManifest, std::string> read_release_manifest(const nlohmann::json& document);

// The archive for the first of `platform_keys` that the manifest has; the single form serves
// every platform. nullopt when none is present.
std::optional<ReleaseAsset> release_asset_for(const ReleaseManifest& manifest,
                                              std::span<const std::string> platform_keys);

}  // namespace tessellar::updater
