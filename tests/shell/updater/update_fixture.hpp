/*
 * Sets up everything an updater test needs on one machine: an installed program, a signing key
 * pair, a signed archive and a local server that offers them. SetUp prepares the files and the two
 * routes but does not start the server, so a test can add routes first. The test then starts the
 * server, publishes a manifest, and passes settings, changed where needed, to start(). Server
 * handlers and the test share the manifest under a mutex and the download count through an atomic.
 */
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/loopback_server.hpp"
#include "shell/updater/updater_service.hpp"
#include "support_lib/files.hpp"
#include "support_lib/minisign_keys.hpp"
#include "support_lib/tar_archive.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::updater::testing {

namespace fs = std::filesystem;
using tessellar::testing::LoopbackServer;

inline constexpr std::string_view kOldProgram = "#!/bin/sh\necho old\n";
inline constexpr std::string_view kNewProgram = "#!/bin/sh\necho new\n";
// A pre-release sorts below its own release in semantic versioning, so even plain 0.4.1 counts as
// newer than this.
inline constexpr const char* kRunningVersion = "0.4.1-beta.1";

// An installed program, a signed release of a newer one, and a loopback update host serving
// "/latest.json" (the manifest the test sets) and "/release.tar.gz" (the signed archive).
class UpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = tessellar::testing::make_temp_dir("updater");
    keys_ = tessellar::testing::make_minisign_keys(folder_ / "keys");
    // The program gets a folder of its own, apart from the keys and the archive, so that
    // expect_target_untouched can demand exactly one entry there.
    install_folder_ = folder_ / "app";
    fs::create_directories(install_folder_);
    target_ = install_folder_ / "tessellar-studio";
    tessellar::testing::write_file(target_, kOldProgram);
    fs::permissions(target_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    archive_ = tessellar::testing::gzip_tar({{"tessellar-studio", std::string(kNewProgram)}});
    const auto archive_file = folder_ / "release.tar.gz";
    tessellar::testing::write_file(archive_file, archive_);
    // The signature is made from the file on disk, so the file must be written first, and it must
    // hold the same bytes that the route below serves from archive_.
    signature_ = tessellar::testing::minisign_signature(keys_, archive_file);

    server_.routes().Get("/latest.json", [this](const httplib::Request&, httplib::Response& response) {
      // Handlers run on the server's side while the test may be replacing the manifest, so both
      // take the lock.
      std::lock_guard lock(mutex_);
      response.set_content(manifest_.dump(), "application/json");
    });
    server_.routes().Get("/release.tar.gz", [this](const httplib::Request&, httplib::Response& response) {
      // Counted before the reply is filled in, which lets a test tell whether the updater asked
      // for the archive at all.
      ++archive_requests_;
      response.set_content(archive_, "application/octet-stream");
    });
  }

  // Registers further routes before the server starts.
  httplib::Server& routes() { return server_.routes(); }
  void start_server() { server_.start(); }
  std::string url(const std::string& path) const { return server_.base_url() + path; }

  // May be called again while the server runs; the next request sees the new manifest. Before the
  // first call the route answers with the JSON text null.
  void serve_manifest(nlohmann::json manifest) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(manifest);
  }

  // A platform-form manifest for the running platform pointing at `archive_path`.
  nlohmann::json manifest(const std::string& version, const std::string& archive_path = "/release.tar.gz",
                          const std::string& signature = "") const {
    // An empty signature argument means the real one, so a test passes some other text to get a
    // bad signature. The darwin entry points elsewhere and must not be chosen, because settings()
    // holds only keys for a Linux binary.
    return {
        {"version", version},
        {"notes", "What is new"},
        {"pub_date", "2025-01-02T03:04:05Z"},
        {"platforms",
         {{"linux-x86_64-bin", {{"url", url(archive_path)}, {"signature", signature.empty() ? signature_ : signature}}},
          {"darwin-x86_64", {{"url", "https://elsewhere.example/r.tar.gz"}, {"signature", "x"}}}}}};
  }

  // Returns a fresh copy on each call, so a test can alter single fields before handing it to
  // start().
  UpdaterSettings settings() const {
    UpdaterSettings settings;
    settings.endpoints = {url("/latest.json")};
    settings.pubkey = keys_.public_key_base64;
    settings.current_version = kRunningVersion;
    settings.target = {target_, BundleKind::Binary};
    settings.platform_keys = platform_keys_for(BundleKind::Binary);
    settings.user_agent = "tessellar-test";
    settings.check_time_limit = std::chrono::seconds(10);
    settings.download_time_limit = std::chrono::seconds(10);
    settings.max_manifest_bytes = 64 * 1024;
    settings.max_download_bytes = 64 * 1024;
    settings.max_unpacked_bytes = 64 * 1024;
    // Replaces the real folder check with a fixed yes; a test of the refusal puts its own function
    // here.
    settings.folder_writable = [](const fs::path&) { return true; };
    return settings;
  }

  std::shared_ptr<UpdaterService> start(UpdaterSettings settings) const {
    auto service = UpdaterService::start(std::move(settings));
    // A failed start is recorded without leaving the function, because gtest's fatal checks cannot
    // be used where a value is returned. The caller then gets a null pointer and has to check it.
    EXPECT_TRUE(service) << service.error();
    return service ? *service : nullptr;
  }

  // The installed program is untouched and nothing was left beside it.
  void expect_target_untouched() const {
    EXPECT_EQ(tessellar::testing::read_file(target_), kOldProgram);
    EXPECT_EQ(tessellar::testing::folder_entries(install_folder_), std::vector<std::string>{"tessellar-studio"});
  }

  fs::path folder_;
  fs::path install_folder_;
  fs::path target_;
  tessellar::testing::MinisignKeys keys_;
  std::string archive_;
  std::string signature_;
  std::atomic<int> archive_requests_{0};

 private:
  std::mutex mutex_;
  nlohmann::json manifest_;
  // Declared last so that it is destroyed first, while the mutex, the manifest and the archive
  // that its handlers use still exist.
  LoopbackServer server_;
};

}  // namespace tessellar::updater::testing
