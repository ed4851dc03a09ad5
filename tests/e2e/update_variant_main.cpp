// The test variant of the program: the only build that takes the update endpoint and public key
// from the environment, so the end-to-end test can point the real shell at a loopback host.

#include <cstdlib>

#include "shell/gtk/app_run.hpp"

int main(int argc, char** argv) {
  return tessellar::shell::gtk::run_desktop(argc, argv, [](const tessellar::shell::AppContext& context) {
    auto config = context.config.updater;
    if (const char* endpoint = std::getenv("TESSELLAR_TEST_UPDATE_ENDPOINT")) config.endpoints = {endpoint};
    if (const char* pubkey = std::getenv("TESSELLAR_TEST_UPDATE_PUBKEY")) config.pubkey = pubkey;
    return config;
  });
}
