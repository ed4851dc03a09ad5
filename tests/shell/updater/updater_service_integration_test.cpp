/*
 * Takes the update service through checking, downloading, verifying and installing against a local
 * HTTP server. A typical test adds its routes, starts the server, serves a manifest, starts a
 * service, and passes the `rid` from `check` to the `download_and_install` helper. That helper
 * returns the result together with the events, so a test can compare both and then look at the
 * target file. Failure tests also check that the target is unchanged or that the archive was not
 * requested.
 */
#include "shell/updater/updater_service.hpp"

#include <condition_variable>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/updater/install_target.hpp"
#include "support/captured_run.hpp"
#include "support/expected.hpp"
#include "update_fixture.hpp"

namespace tessellar::updater::testing {
namespace {

using nlohmann::json;

struct Download {
  support::Expected<void, std::string> result;
  std::vector<DownloadEvent> events;
};

// Hides the service's method behind a helper that records its events. The callback writes to a
// local variable, so this relies on no event arriving after the call has returned.
Download download_and_install(UpdaterService& service, std::uint32_t rid) {
  Download download;
  download.result = service.download_and_install(rid, [&](const DownloadEvent& e) { download.events.push_back(e); });
  return download;
}

// Adds up the chunk lengths, which must equal the archive size after a complete download; the
// other event kinds are left out of the sum.
std::uint64_t progress_total(const std::vector<DownloadEvent>& events) {
  std::uint64_t total = 0;
  for (const auto& e : events) {
    if (e.kind == DownloadEventKind::Progress) total += e.chunk_length;
  }
  return total;
}

// Started first, then only Progress, and Finished last when the download completed.
void expect_event_order(const std::vector<DownloadEvent>& events, bool finished) {
  // A finished download needs at least Started, one Progress and Finished. One that broke off may
  // have got no further than Started. A failed ASSERT here leaves just this helper, and the
  // calling test goes on.
  ASSERT_GE(events.size(), finished ? 3u : 1u);
  EXPECT_EQ(events.front().kind, DownloadEventKind::Started);
  // The last event is left out when it should be Finished. With 5 events, indexes 1 to 3 must be
  // Progress if finished, 1 to 4 if not.
  const std::size_t last_progress = finished ? events.size() - 1 : events.size();
  for (std::size_t i = 1; i < last_progress; ++i) EXPECT_EQ(events[i].kind, DownloadEventKind::Progress) << i;
  if (finished) {
    EXPECT_EQ(events.back().kind, DownloadEventKind::Finished);
  }
}

class Updater : public UpdateFixture {};

TEST_F(Updater, AGoodReleaseIsOfferedDownloadedVerifiedAndInstalled) {
  start_server();
  serve_manifest(manifest("0.5.0"));
  auto service = start(settings());
  auto offer = service->check();
  // The offer has two layers: the outer one fails when the check itself failed, the inner one is
  // empty when there is no newer release. Both must be tested before the fields are read.
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(*offer);
  EXPECT_EQ((*offer)->current_version, "0.4.1-beta.1");
  EXPECT_EQ((*offer)->version, "0.5.0");
  EXPECT_EQ((*offer)->date, "2025-01-02T03:04:05Z");
  EXPECT_EQ((*offer)->body, "What is new");
  EXPECT_EQ((*offer)->raw_json, manifest("0.5.0"));

  auto download = download_and_install(*service, (*offer)->rid);
  ASSERT_TRUE(download.result) << download.result.error();
  expect_event_order(download.events, true);
  EXPECT_EQ(download.events.front().content_length, archive_.size());
  EXPECT_EQ(progress_total(download.events), archive_.size());

  // The program must be the sole entry, so a temporary or backup file left beside it would fail
  // the test.
  EXPECT_EQ(tessellar::testing::folder_entries(install_folder_), std::vector<std::string>{"tessellar-studio"});
  // Running the target shows that it is executable as well as replaced, which comparing its bytes
  // would not.
  auto run = support::run_captured(target_.string(), {});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->standard_output, "new\n");
}

TEST_F(Updater, OnlyAHigherVersionIsOffered) {
  start_server();
  auto service = start(settings());
  struct Case {
    const char* version;
    std::optional<std::string> offered;
  };
  // The running version is 0.4.1-beta.1. The plain 0.4.1 ranks above its own pre-releases, alpha.9
  // ranks below beta.1 because the words are compared first, and the leading v's of vv0.4.2 are
  // dropped. Build metadata counts here: beta.1+build.7 is offered over beta.1.
  for (const auto& c : std::vector<Case>{{"0.4.1", "0.4.1"},
                                         {"0.4.1-beta.2", "0.4.1-beta.2"},
                                         {"0.4.1-beta.1", std::nullopt},
                                         {"0.4.1-alpha.9", std::nullopt},
                                         {"0.4.0", std::nullopt},
                                         {"vv0.4.2", "0.4.2"},
                                         {"0.4.1-beta.1+build.7", "0.4.1-beta.1+build.7"}}) {
    // The same service checks again after each change, so it has to fetch the manifest afresh
    // every time.
    serve_manifest(manifest(c.version));
    auto offer = service->check();
    ASSERT_TRUE(offer) << c.version << ": " << offer.error();
    EXPECT_EQ(*offer ? std::optional((*offer)->version) : std::nullopt, c.offered) << c.version;
  }
}

TEST_F(Updater, AnArchiveThatDoesNotVerifyIsDownloadedCompletelyThenRefused) {
  const auto other_keys = tessellar::testing::make_minisign_keys(folder_ / "other");
  const auto other_archive = folder_ / "other.tar.gz";
  tessellar::testing::write_file(other_archive, tessellar::testing::gzip_tar({{"x", "other bytes"}}));
  start_server();
  auto service = start(settings());
  struct Case {
    const char* name;
    std::string signature;
    std::string reason;
  };
  // The served archive is the good one in all cases and just the signature varies: right data with
  // a foreign key, right key with foreign data, and text that can't be decoded.
  const std::vector<Case> cases = {
      {"another key", tessellar::testing::minisign_signature(other_keys, folder_ / "release.tar.gz"),
       "the signature was made with the key "},
      {"other bytes", tessellar::testing::minisign_signature(keys_, other_archive),
       "the signature does not match the data"},
      {"no base64", "&&&", "the signature is not valid base64"},
  };
  for (const auto& c : cases) {
    serve_manifest(manifest("0.5.0", "/release.tar.gz", c.signature));
    auto offer = service->check();
    ASSERT_TRUE(offer && *offer) << c.name;
    auto download = download_and_install(*service, (*offer)->rid);
    ASSERT_FALSE(download.result) << c.name;
    // Compares the beginning only, because the message for a foreign key goes on after the quoted
    // part.
    EXPECT_TRUE(download.result.error().starts_with("the update's signature is not valid: " + c.reason))
        << download.result.error();
    // Finished is expected even though the install fails, since the signature is checked over the
    // whole archive after the download has ended.
    expect_event_order(download.events, true);
    expect_target_untouched();
  }
}

TEST_F(Updater, ABrokenOffDownloadFailsAndLeavesNoTrace) {
  routes().Get("/short.tar.gz", [this](const httplib::Request&, httplib::Response& response) {
    // The header announces the full archive size, but the provider sends half and returns false
    // when asked for the rest, which makes the server drop the connection. The client can tell
    // from the announced length that bytes are missing.
    response.set_content_provider(archive_.size(), "application/octet-stream",
                                  [this](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset > 0) return false;
                                    sink.write(archive_.data(), archive_.size() / 2);
                                    return true;
                                  });
  });
  start_server();
  serve_manifest(manifest("0.5.0", "/short.tar.gz"));
  auto service = start(settings());
  auto offer = service->check();
  ASSERT_TRUE(offer && *offer);
  auto download = download_and_install(*service, (*offer)->rid);
  ASSERT_FALSE(download.result);
  EXPECT_TRUE(download.result.error().starts_with("downloading the update failed: " + url("/short.tar.gz")))
      << download.result.error();
  // Finished must not appear, and no Progress is required because the break may come before a
  // chunk is reported.
  expect_event_order(download.events, false);
  expect_target_untouched();
}

TEST_F(Updater, AnEndpointThatGivesNoManifestIsPassedOver) {
  routes().Get("/error.json", [](const httplib::Request&, httplib::Response& response) { response.status = 500; });
  routes().Get("/no-version.json", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"platforms": {}})", "application/json");
  });
  // Followed, the redirect would offer 0.6.0; plain http is never followed.
  routes().Get("/moved.json", [this](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(url("/newer.json"));
  });
  routes().Get("/newer.json", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(manifest("0.6.0").dump(), "application/json");
  });
  start_server();
  serve_manifest(manifest("0.5.0"));
  // The four first endpoints fail in different ways: no connection, status 500, JSON without a
  // version, and a redirect. The second endpoint is good each time, so an offer of 0.5.0 shows
  // that the check moved on.
  for (const std::string& first : {std::string("http://127.0.0.1:1/latest.json"), url("/error.json"),
                                   url("/no-version.json"), url("/moved.json")}) {
    auto with_two = settings();
    with_two.endpoints = {first, url("/latest.json")};
    auto offer = start(with_two)->check();
    ASSERT_TRUE(offer) << first << ": " << offer.error();
    ASSERT_TRUE(*offer) << first;
    EXPECT_EQ((*offer)->version, "0.5.0");
  }
}

TEST_F(Updater, NoContentOrABodyThatIsNotJsonEndsTheCheckAtOnce) {
  // Status 204 is a valid answer meaning no update, so the check succeeds with an empty offer.
  routes().Get("/none.json", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
  routes().Get("/page.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html>maintenance</html>", "text/html");
  });
  start_server();
  serve_manifest(manifest("0.5.0"));
  auto settings_with = [this](const std::string& first) {
    auto two = settings();
    // The second endpoint would offer 0.5.0. Getting no offer or an error instead shows that it
    // was not consulted.
    two.endpoints = {first, url("/latest.json")};
    return two;
  };
  auto none = start(settings_with(url("/none.json")))->check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  auto page = start(settings_with(url("/page.html")))->check();
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "the update endpoint " + url("/page.html") + " did not answer with JSON");
}

TEST_F(Updater, TheCheckFailsWithoutAManifestOrAnArchiveForThisPlatform) {
  start_server();
  auto down = settings();
  down.endpoints = {"http://127.0.0.1:1/latest.json"};
  auto failed = start(down)->check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no update endpoint answered with a valid release manifest");

  // Also for a release older than the running one.
  serve_manifest({{"version", "0.1.0"},
                  {"platforms", {{"darwin-x86_64", {{"url", "https://elsewhere.example/r"}, {"signature", "x"}}}}}});
  // Release 0.1.0 would never be offered, yet the check fails instead of reporting no update. The
  // platform lookup must therefore come before the version comparison.
  auto elsewhere = start(settings())->check();
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(),
            "the release manifest has no archive for this platform (linux-x86_64-bin, linux-x86_64)");
}

TEST_F(Updater, ASizeMissingFromTheHeaderIsReportedAsNone) {
  routes().Get("/chunked.tar.gz", [this](const httplib::Request&, httplib::Response& response) {
    // A chunked answer carries no Content-Length, so Started can't name a size. The pieces are at
    // most 64 bytes: a 150-byte archive would go out as 64, 64 and 22.
    response.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
      if (offset < archive_.size()) {
        sink.write(archive_.data() + offset, std::min<size_t>(64, archive_.size() - offset));
      } else {
        sink.done();
      }
      return true;
    });
  });
  start_server();
  serve_manifest(manifest("0.5.0", "/chunked.tar.gz"));
  auto service = start(settings());
  auto offer = service->check();
  ASSERT_TRUE(offer && *offer);
  auto download = download_and_install(*service, (*offer)->rid);
  ASSERT_TRUE(download.result) << download.result.error();
  expect_event_order(download.events, true);
  EXPECT_EQ(download.events.front().content_length, std::nullopt);
  // More than three events means at least two Progress events between Started and Finished.
  EXPECT_GT(download.events.size(), 3u);
  EXPECT_EQ(tessellar::testing::read_file(target_), kNewProgram);
}

TEST_F(Updater, ADownloadOverTheLimitOrOutside2xxFails) {
  routes().Get("/missing.tar.gz", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
  routes().Get("/endless.tar.gz", [](const httplib::Request&, httplib::Response& response) {
    // This provider never calls `done`, so the body has no end and the download stops only because
    // the client enforces its limit while reading.
    response.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      const std::string block(4096, 'z');
      sink.write(block.data(), block.size());
      return true;
    });
  });
  start_server();
  auto limited = settings();
  // One byte less than the archive, so a regular release is just over the limit.
  limited.max_download_bytes = archive_.size() - 1;
  auto service = start(limited);
  struct Case {
    const char* path;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"/release.tar.gz", "downloading the update failed: the answer of " + url("/release.tar.gz") +
                                   " is larger than " + std::to_string(archive_.size() - 1) + " bytes"},
           {"/endless.tar.gz", "downloading the update failed: the answer of " + url("/endless.tar.gz") +
                                   " is larger than " + std::to_string(archive_.size() - 1) + " bytes"},
           {"/missing.tar.gz", "Download request failed with status: 404"},
       }) {
    serve_manifest(manifest("0.5.0", c.path));
    auto offer = service->check();
    ASSERT_TRUE(offer && *offer) << c.path;
    auto download = download_and_install(*service, (*offer)->rid);
    ASSERT_FALSE(download.result) << c.path;
    EXPECT_EQ(download.result.error(), c.error);
    // Neither a bad status nor an exceeded limit may be reported as a finished download; how many
    // other events came before is left open.
    for (const auto& e : download.events) EXPECT_NE(e.kind, DownloadEventKind::Finished) << c.path;
    expect_target_untouched();
  }
}

TEST_F(Updater, ATargetThatMustNotBeReplacedIsRefusedBeforeAnyDownload) {
  start_server();
  serve_manifest(manifest("0.5.0"));
  auto read_only = settings();
  // The writability test is replaced by one that always says no, so the refusal does not depend on
  // the permissions of the machine running the test.
  read_only.folder_writable = [](const fs::path&) { return false; };
  auto system_file = settings();
  system_file.target = {"/usr/bin/env", BundleKind::Binary};
  for (const auto& refused : {read_only, system_file}) {
    auto service = start(refused);
    // The check still offers the update; the target is judged when the install begins.
    auto offer = service->check();
    ASSERT_TRUE(offer && *offer);
    auto download = download_and_install(*service, (*offer)->rid);
    ASSERT_FALSE(download.result);
    // The expected text comes from `install_refusal` with the same target and the same writability
    // test, so the wording is not repeated here.
    EXPECT_EQ(download.result.error(), install_refusal(refused.target, refused.folder_writable).value());
    EXPECT_TRUE(download.events.empty());
  }
  // The archive route was not asked even once, which shows that the refusal came before the
  // download and not after it.
  EXPECT_EQ(archive_requests_, 0);
  expect_target_untouched();
}

TEST_F(Updater, ASecondInstallWhileOneRunsIsRefused) {
  // One condition variable serves both directions: `started` tells the test that the first install
  // is under way, and `release_rest` tells the server to send the remaining bytes.
  std::mutex mutex;
  std::condition_variable changed;
  bool release_rest = false;
  routes().Get("/slow.tar.gz", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(archive_.size(), "application/octet-stream",
                                  [&](size_t offset, size_t, httplib::DataSink& sink) {
                                    // The first call sends 10 bytes and the next one blocks, which
                                    // holds the first install in the middle of its download.
                                    if (offset == 0) return sink.write(archive_.data(), 10);
                                    std::unique_lock lock(mutex);
                                    changed.wait(lock, [&] { return release_rest; });
                                    return sink.write(archive_.data() + offset, archive_.size() - offset);
                                  });
  });
  start_server();
  serve_manifest(manifest("0.5.0", "/slow.tar.gz"));
  auto service = start(settings());
  auto offer = service->check();
  ASSERT_TRUE(offer && *offer);
  bool started = false;
  support::Expected<void, std::string> first;
  std::thread installer([&] {
    first = service->download_and_install((*offer)->rid, [&](const DownloadEvent& e) {
      if (e.kind != DownloadEventKind::Started) return;
      std::lock_guard lock(mutex);
      started = true;
      changed.notify_all();
    });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  // Runs while the server still holds back the first download, so the two installs are sure to
  // overlap.
  auto second = download_and_install(*service, (*offer)->rid);
  {
    // This has to happen before the join; otherwise the installer would wait for bytes that are
    // never sent.
    std::lock_guard lock(mutex);
    release_rest = true;
    changed.notify_all();
  }
  // The join comes before the ASSERT below, because leaving the test with a running `std::thread`
  // would end the whole process. It also makes `first` ready to read without a lock.
  installer.join();
  ASSERT_FALSE(second.result);
  EXPECT_EQ(second.result.error(), "an update is already being installed");
  EXPECT_TRUE(first) << first.error();
  EXPECT_EQ(tessellar::testing::read_file(target_), kNewProgram);
}

TEST_F(Updater, AReleasedHandleIsRefused) {
  start_server();
  serve_manifest(manifest("0.5.0"));
  auto service = start(settings());
  // Two checks of the same release give two separate handles, and releasing one works exactly
  // once.
  auto first = service->check(), second = service->check();
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_NE((*first)->rid, (*second)->rid);
  EXPECT_TRUE(service->release((*first)->rid));
  EXPECT_FALSE(service->release((*first)->rid));
  auto download = download_and_install(*service, (*first)->rid);
  ASSERT_FALSE(download.result);
  EXPECT_EQ(download.result.error(),
            "the update " + std::to_string((*first)->rid) + " is not known (released, or never offered)");
  EXPECT_EQ(archive_requests_, 0);
}

TEST_F(Updater, StartRefusesAddressesItWillNotFetchAndKeysThatDoNotDecode) {
  struct Case {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string version;
    std::string error;
  };
  const std::string key = keys_.public_key_base64;
  // Each row spoils one setting and keeps the others good, so the error can be traced to it. In
  // the first row a single http address is enough to refuse the whole list, and 0.4 fails for want
  // of a patch number.
  for (const auto& c : std::vector<Case>{
           {{"https://u/latest.json", "http://updates.example/latest.json"},
            key,
            kRunningVersion,
            "the update address `http://updates.example/latest.json` does not use https"},
           {{}, key, kRunningVersion, "the updater has no endpoint"},
           {{"https://u/latest.json"},
            "bm90IGEga2V5",
            kRunningVersion,
            "the updater's public key does not decode: the public key is not a minisign public key file"},
           {{"https://u/latest.json"}, key, "0.4", "the running version 0.4 is not a semantic version"},
       }) {
    auto refused = settings();
    refused.endpoints = c.endpoints;
    refused.pubkey = c.pubkey;
    refused.current_version = c.version;
    auto service = UpdaterService::start(refused);
    ASSERT_FALSE(service) << c.error;
    EXPECT_EQ(service.error(), c.error);
  }
}

TEST_F(Updater, TheReleaseScriptsOutputPassesTheCheck) {
  const auto release = folder_ / "release";
  fs::create_directories(release);
  // The folder must exist before it can be mounted, but it may still be empty: files are read from
  // disk when requested, so what the script writes later is served.
  ASSERT_TRUE(routes().set_mount_point("/dist", release.string()));
  start_server();
  const auto program = folder_ / "build" / "tessellar-studio";
  fs::create_directories(program.parent_path());
  tessellar::testing::write_file(program, kNewProgram);
  // The script signs with the fixture's secret key and uses the mounted address as its base URL,
  // so the service can verify and fetch what it made. The version is given as v0.5.0 and offered
  // as 0.5.0.
  auto made = support::run_captured(
      "bash", {std::string(TESSELLAR_SOURCE_DIR) + "/scripts/make-update-release.sh", "--program", program.string(),
               "--version", "v0.5.0", "--notes", "Scripted", "--secret-key", keys_.secret_key_file.string(),
               "--base-url", url("/dist"), "--out", release.string()});
  ASSERT_TRUE(made);
  ASSERT_EQ(made->exit_status, 0) << made->standard_error;

  auto with_script = settings();
  with_script.endpoints = {url("/dist/latest.json")};
  auto service = start(with_script);
  auto offer = service->check();
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(*offer);
  EXPECT_EQ((*offer)->version, "0.5.0");
  EXPECT_EQ((*offer)->body, "Scripted");
  EXPECT_TRUE((*offer)->raw_json["platforms"].contains("linux-x86_64-bin"));
  auto download = download_and_install(*service, (*offer)->rid);
  ASSERT_TRUE(download.result) << download.result.error();
  EXPECT_EQ(tessellar::testing::read_file(target_), kNewProgram);
}

}  // namespace
}  // namespace tessellar::updater::testing
