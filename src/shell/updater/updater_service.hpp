#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/updater/archive_file.hpp"
#include "shell/updater/release_manifest.hpp"
#include "shell/updater/updater_settings.hpp"
#include "support/expected.hpp"
#include "support/semver.hpp"
#include "support/signature.hpp"

namespace tessellar::updater {

// What the page learns of an offered update; the archive's address and signature stay here.
struct UpdateOffer {
  std::uint32_t rid = 0;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  nlohmann::json raw_json;
};

enum class DownloadEventKind { Started, Progress, Finished };

struct DownloadEvent {
  DownloadEventKind kind = DownloadEventKind::Started;
  std::optional<std::uint64_t> content_length;  // Started: from the Content-Length header
  std::size_t chunk_length = 0;                 // Progress
};

using DownloadEventSink = std::function<void(const DownloadEvent& event)>;

// The self-updater: checks the endpoints for a newer release, and downloads, verifies and
// installs it over the install target. Thread-safe; check and download block, so callers run
// them off the UI thread.
class UpdaterService {
 public:
  // Refuses an endpoint it will not fetch (see address_refusal), a public key that does not
  // decode and a running version that is not a semantic version.
  static support::Expected<std::shared_ptr<UpdaterService>, std::string> start(UpdaterSettings settings);

  // Asks the endpoints in order for the release manifest; offers the release when it ranks above
  // the running version, keeping it under a new handle until it is released.
  support::Expected<std::optional<UpdateOffer>, std::string> check();

  // Downloads the offered release, reporting Started, Progress per chunk and Finished, then
  // verifies its signature and installs it. Refused while another installation runs, and before
  // any download when the install target must not be replaced.
  support::Expected<void, std::string> download_and_install(std::uint32_t rid, const DownloadEventSink& on_event);

  // Forgets the offer; false when the handle is not known.
  bool release(std::uint32_t rid);

  const UpdaterSettings& settings() const { return settings_; }

  UpdaterService(UpdaterSettings settings, support::SemanticVersion version, support::MinisignPublicKey key);

 private:
  struct PendingUpdate {
    std::string version;
    ReleaseAsset asset;
  };

  support::Expected<std::optional<ReleaseManifest>, std::string> fetch_manifest() const;
  support::Expected<ArchiveFile, std::string> download(const ReleaseAsset& asset,
                                                       const DownloadEventSink& on_event) const;

  const UpdaterSettings settings_;
  const support::SemanticVersion version_;
  const support::MinisignPublicKey key_;

  std::mutex mutex_;
  std::map<std::uint32_t, PendingUpdate> updates_;
  std::uint32_t next_rid_ = 1;
  std::atomic<bool> installing_{false};
};

}  // namespace tessellar::updater
