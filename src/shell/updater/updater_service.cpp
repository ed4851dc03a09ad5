/*
 * Finds a newer release, then downloads, verifies and installs it on request. check stores the
 * archive's address and signature under a numeric handle and gives the caller only the handle and
 * the release's description; download_and_install later looks the handle up. An install runs
 * strictly in the order download, signature check, unpacking, and the first failure ends it. The
 * mutex guards the table of offers and the handle counter and is not held during network work,
 * while an atomic flag admits one installation at a time.
 */
#include "shell/updater/updater_service.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logs/logger.hpp"
#include "shell/updater/update_archive.hpp"
#include "shell/updater/update_http.hpp"
#include "shell/updater/update_url.hpp"
#include "support/build_platform.hpp"
#include "support/expected.hpp"
#include "support/text.hpp"

namespace tessellar::updater {
namespace {

constexpr std::string_view kTarget = "updater";
using Refusal = tl::unexpected<std::string>;

bool is_success_status(long status) { return status >= 200 && status < 300; }

}  // namespace

UpdaterService::UpdaterService(UpdaterSettings settings, support::SemanticVersion version,
                               support::MinisignPublicKey key)
    : settings_(std::move(settings)), version_(std::move(version)), key_(key) {}

// Checks everything that can be checked without the network, so a misconfigured updater fails here
// and not at the first check. The endpoints are judged with their placeholders still unfilled.
support::Expected<std::shared_ptr<UpdaterService>, std::string> UpdaterService::start(UpdaterSettings settings) {
  if (settings.endpoints.empty()) return Refusal(std::string("the updater has no endpoint"));
  for (const auto& endpoint : settings.endpoints) {
    if (auto refusal = address_refusal(endpoint)) return Refusal(*refusal);
  }
  auto key = support::decode_minisign_public_key(settings.pubkey);
  if (!key) return Refusal("the updater's public key does not decode: " + key.error());
  auto version = support::parse_semantic_version(settings.current_version);
  if (!version) return Refusal("the running version " + settings.current_version + " is not a semantic version");
  // Version and key were decoded from the settings above, so the settings can be moved away now.
  return std::make_shared<UpdaterService>(std::move(settings), std::move(*version), *key);
}

// Has three outcomes: a manifest, an empty optional when a server says there is no update, or an
// error. Endpoints are tried in order and the first valid manifest wins; a failed request, a
// status outside 2xx or an invalid manifest is logged and leads to the next endpoint.
support::Expected<std::optional<ReleaseManifest>, std::string> UpdaterService::fetch_manifest() const {
  const PlaceholderValues values{settings_.current_version, std::string(support::kOperatingSystem),
                                 std::string(support::kArchitecture),
                                 std::string(bundle_type_name(settings_.target.kind))};
  for (const auto& endpoint : settings_.endpoints) {
    const std::string url = fill_placeholders(endpoint, values);
    // Fresh for each endpoint, so part of a body from a broken transfer cannot mix with the next
    // answer.
    std::string body;
    auto head =
        http_get({url, "application/json", settings_.user_agent, settings_.check_time_limit,
                  settings_.max_manifest_bytes, settings_.stall_bytes_per_second, settings_.stall_window},
                 [&body](const HttpResponseHead&, std::string_view chunk) -> support::Expected<void, std::string> {
                   body.append(chunk);
                   return {};
                 });
    if (!head) {
      logs::warn(kTarget, "update check at {} failed: {}", url, head.error());
      continue;
    }
    // 204 No Content means that there is no update; it ends the search, and later endpoints are
    // not asked. It must be tested before the general 2xx check, which would let its empty body
    // through to the JSON parser.
    if (head->status == 204) return std::nullopt;
    if (!is_success_status(head->status)) {
      logs::warn(kTarget, "update endpoint {} answered with status {}", url, head->status);
      continue;
    }
    // With exceptions turned off, a parse failure gives a discarded value. This ends the whole
    // check with an error instead of going on to the next endpoint.
    auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded()) return Refusal(fmt::format("the update endpoint {} did not answer with JSON", url));
    auto manifest = read_release_manifest(document);
    if (!manifest) {
      logs::warn(kTarget, "update endpoint {} answered with no valid release manifest: {}", url, manifest.error());
      continue;
    }
    return std::move(*manifest);
  }
  return Refusal(std::string("no update endpoint answered with a valid release manifest"));
}

// Looks for this platform's archive before comparing versions, so a manifest without one is an
// error even when its release is not newer.
support::Expected<std::optional<UpdateOffer>, std::string> UpdaterService::check() {
  auto manifest = fetch_manifest();
  if (!manifest) return Refusal(manifest.error());
  if (!*manifest) return std::nullopt;
  const auto& release = **manifest;
  auto asset = release_asset_for(release, settings_.platform_keys);
  if (!asset) {
    return Refusal(fmt::format("the release manifest has no archive for this platform ({})",
                               fmt::join(settings_.platform_keys, ", ")));
  }
  // Zero means the same rank as the running version, so only a strictly higher release is offered.
  if (support::compare_versions_and_builds(release.version, version_) <= 0) return std::nullopt;

  // Taken only now, after the network work, so a slow endpoint does not block release or a lookup.
  // Each successful check adds an entry of its own, even for a release offered before, and it
  // stays until release erases it.
  std::lock_guard lock(mutex_);
  const std::uint32_t rid = next_rid_++;
  updates_.emplace(rid, PendingUpdate{release.version_text, std::move(*asset)});
  return UpdateOffer{rid,        settings_.current_version, release.version_text, release.pub_date, release.notes,
                     release.raw};
}

// Streams the body to a file chunk by chunk, so a large archive is not gathered in memory. The
// address comes from the manifest and not from the settings, so it has to pass the same test that
// start applies to the endpoints.
support::Expected<ArchiveFile, std::string> UpdaterService::download(const ReleaseAsset& asset,
                                                                     const DownloadEventSink& on_event) const {
  if (auto refusal = address_refusal(asset.url)) return Refusal(*refusal);
  // Beside the program, whose folder the install writes anyway.
  auto archive = ArchiveFile::create(settings_.target.path.parent_path());
  if (!archive) return Refusal(archive.error());
  bool started = false;
  // Reports Started once, at the first chunk, when the head is known. The later call outside the
  // sink covers a 2xx answer with an empty body, so Started still comes before Finished.
  const auto start = [&](const std::optional<std::uint64_t>& content_length) {
    if (started) return;
    started = true;
    on_event({DownloadEventKind::Started, content_length, 0});
  };
  auto head =
      http_get({asset.url, "application/octet-stream", settings_.user_agent, settings_.download_time_limit,
                settings_.max_download_bytes, settings_.stall_bytes_per_second, settings_.stall_window},
               [&](const HttpResponseHead& response, std::string_view chunk) -> support::Expected<void, std::string> {
                 start(response.content_length);
                 // Written before it is reported, so Progress never counts bytes that were not
                 // kept.
                 if (auto kept = archive->append(chunk); !kept) return kept;
                 on_event({DownloadEventKind::Progress, std::nullopt, chunk.size()});
                 return {};
               });
  if (!head) return Refusal("downloading the update failed: " + head.error());
  // http_get returns a head without an error for statuses outside 2xx, so a 404 has to be turned
  // into a failure here.
  if (!is_success_status(head->status))
    return Refusal(fmt::format("Download request failed with status: {}", head->status));
  start(head->content_length);
  on_event({DownloadEventKind::Finished, std::nullopt, 0});
  return std::move(*archive);
}

// Finished tells only that the download is complete; the signature check and the unpacking follow
// it and can still fail.
support::Expected<void, std::string> UpdaterService::download_and_install(std::uint32_t rid,
                                                                          const DownloadEventSink& on_event) {
  // exchange tests and sets the flag in one step, so of two simultaneous calls one gets through.
  // The refused call returns before the guard below exists and so leaves the other's flag alone.
  if (installing_.exchange(true)) return Refusal(std::string("an update is already being installed"));
  // Clears the flag on every way out, early returns and exceptions included; otherwise one failed
  // install would block all later ones.
  struct InstallingFlag {
    std::atomic<bool>& flag;
    ~InstallingFlag() { flag = false; }
  } installing{installing_};

  // Copied under the lock, so a release during the download cannot pull the entry away. The entry
  // itself stays in the table, and a failed install can be tried again with the same handle.
  std::optional<PendingUpdate> update;
  {
    std::lock_guard lock(mutex_);
    if (auto it = updates_.find(rid); it != updates_.end()) update = it->second;
  }
  if (!update) return Refusal(fmt::format("the update {} is not known (released, or never offered)", rid));
  if (auto refusal = install_refusal(settings_.target, settings_.folder_writable)) return Refusal(*refusal);

  auto archive = download(update->asset, on_event);
  if (!archive) return Refusal(archive.error());
  auto bytes = archive->map();
  if (!bytes) return Refusal(bytes.error());
  // Must come before install_archive, so that no byte is unpacked or put over the program unless
  // it matches the configured key. Unpacking reads the same mapped bytes that were verified.
  if (auto verified = support::verify_minisign(key_, update->asset.signature, *bytes); !verified) {
    return Refusal("the update's signature is not valid: " + verified.error());
  }
  if (auto installed = install_archive(*bytes, settings_.target.path, settings_.max_unpacked_bytes); !installed) {
    return Refusal("installing the update failed: " + installed.error());
  }
  logs::info(kTarget, "update {} installed over {}", update->version, support::path_text(settings_.target.path));
  return {};
}

// An install already past its lookup works on its own copy and goes on.
bool UpdaterService::release(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  return updates_.erase(rid) > 0;
}

}  // namespace tessellar::updater
