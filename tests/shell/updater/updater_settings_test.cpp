/*
 * Builds the updater's settings from the compiled configuration and starts the service with them,
 * so a bad endpoint, key or version in that configuration fails here.
 */
#include "shell/updater/updater_settings.hpp"

#include <gtest/gtest.h>

#include "shell/config/app_context.hpp"
#include "shell/updater/updater_service.hpp"
#include "support/timings.hpp"

namespace tessellar::updater {
namespace {

TEST(UpdaterSettings, TheCompiledConfigurationStartsTheUpdater) {
  // Empty asset tables will do, because just the configuration and package data are used.
  const auto context = shell::build_app_context(shell::AssetTable{}, shell::AssetTable{});
  for (const auto& endpoint : context.config.updater.endpoints) EXPECT_TRUE(endpoint.starts_with("https://"));
  const InstallTarget target{"/opt/tessellar/Tessellar.AppImage", BundleKind::AppImage};
  const auto settings = updater_settings(context.config.updater, context.package, target);
  EXPECT_EQ(settings.current_version, "0.4.1-beta.1");
  // The bundle kind of the target decides the first key, and the general platform key follows it.
  EXPECT_EQ(settings.platform_keys, (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
  EXPECT_EQ(settings.target.path, target.path);
  EXPECT_EQ(settings.check_time_limit, support::timings().update_check_limit);
  EXPECT_EQ(settings.download_time_limit, support::timings().update_download_limit);
  EXPECT_GT(settings.max_download_bytes, 0u);
  auto service = UpdaterService::start(settings);
  EXPECT_TRUE(service) << service.error();
}

}  // namespace
}  // namespace tessellar::updater
