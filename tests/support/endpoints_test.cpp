#include "support/endpoints.hpp"

#include <gtest/gtest.h>

#include "support/build_platform.hpp"

namespace tessellar::support {
namespace {

// A default build installs the toolchain of the platform it runs on, each archive pinned.
TEST(DefaultEndpoints, PinTheRunningPlatformsToolchainArchives) {
  if (kOperatingSystem != "linux" || kArchitecture != "x86_64") GTEST_SKIP() << "pins checked for linux-64";
  const Endpoints& configured = endpoints();
  EXPECT_EQ(configured.toolchain_platform, "linux-64");
  EXPECT_EQ(configured.micromamba_release.url,
            "https://conda.anaconda.org/conda-forge/linux-64/micromamba-2.9.0-0.tar.bz2");
  EXPECT_EQ(configured.micromamba_release.sha256, "8761c382127e6363bd9e0a2451aa3ef90d071a79133f736e2f759a3bf13040dd");
  EXPECT_EQ(configured.cloud_sdk_archive.url,
            "https://dl.google.com/dl/cloudsdk/channels/rapid/downloads/google-cloud-cli-474.0.0-linux-x86_64.tar.gz");
  EXPECT_EQ(configured.cloud_sdk_archive.sha256, "4af0d83c2c8d9b50fc965b314009259ccf8263c1fc8f07fd5b1bfb24f5f5bec5");
}

}  // namespace
}  // namespace tessellar::support
