// The test variant of the program: the only build that takes network addresses from the
// environment, so the end-to-end tests can point the real shell at loopback hosts: the update
// endpoint and public key, one root for every Google service, and the toolchain downloads' address
// with, for a suite that serves archives of its own, their digests.

#include <cstdlib>
#include <string>

#include "fakes/google_endpoints.hpp"
#include "shell/gtk/app_run.hpp"

int main(int argc, char** argv) {
  if (const char* root = std::getenv("TESSELLAR_TEST_GOOGLE_ROOT")) {
    tessellar::support::override_endpoints(tessellar::testing::with_google_at(tessellar::support::endpoints(), root));
  }
  if (const char* downloads = std::getenv("TESSELLAR_TEST_TOOLCHAIN_DOWNLOADS")) {
    // Both archives from one host; their digests stay the build's pins unless the suite names
    // those of the archives it serves.
    auto endpoints = tessellar::support::endpoints();
    endpoints.micromamba_release.url = std::string(downloads) + "/micromamba.tar.bz2";
    endpoints.cloud_sdk_archive.url = std::string(downloads) + "/google-cloud-cli.tar.gz";
    if (const char* pin = std::getenv("TESSELLAR_TEST_MICROMAMBA_SHA256")) endpoints.micromamba_release.sha256 = pin;
    if (const char* pin = std::getenv("TESSELLAR_TEST_CLOUD_SDK_SHA256")) endpoints.cloud_sdk_archive.sha256 = pin;
    tessellar::support::override_endpoints(endpoints);
  }
  return tessellar::shell::gtk::run_desktop(argc, argv, [](const tessellar::shell::AppContext& context) {
    auto config = context.config.updater;
    if (const char* endpoint = std::getenv("TESSELLAR_TEST_UPDATE_ENDPOINT")) config.endpoints = {endpoint};
    if (const char* pubkey = std::getenv("TESSELLAR_TEST_UPDATE_PUBKEY")) config.pubkey = pubkey;
    return config;
  });
}
