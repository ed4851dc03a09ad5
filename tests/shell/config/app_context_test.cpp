/*
 * Pins the constants that the application context is built from: the main window's sizes and
 * visibility, the identifier, the version and the updater settings. Both tests pass empty asset
 * tables, since the checks read settings and no files.
 */
#include "shell/config/app_context.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace tessellar::shell {
namespace {

TEST(AppContext, MainWindowIsDeclaredHiddenWithItsSizes) {
  const auto context = build_app_context(AssetTable{}, AssetTable{});
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto* main = find_window_config(context.config, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Tessellar Studio");
  EXPECT_EQ(std::pair(main->width, main->height), std::pair(1500, 800));
  EXPECT_EQ(main->min_width, 1200);
  EXPECT_EQ(main->min_height, 720);
  EXPECT_FALSE(main->max_width);
  EXPECT_TRUE(main->create);
  // The window is created at the start yet stays hidden, so it does not appear until some code
  // shows it.
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(find_window_config(context.config, "settings"), nullptr);
}

TEST(AppContext, IdentityAndUpdaterSettings) {
  const auto context = build_app_context(AssetTable{}, AssetTable{});
  EXPECT_EQ(context.config.identifier, "com.geo.tessellar");
  EXPECT_EQ(context.config.identifier.size(), 17u);
  EXPECT_EQ(context.package.version_text, "0.4.1-beta.1");
  // The pre-release part is split at its dots and kept as text, number included: beta.1 becomes
  // "beta" and "1".
  EXPECT_EQ(context.package.version.pre_release, (std::vector<std::string>{"beta", "1"}));
  ASSERT_EQ(context.config.updater.endpoints.size(), 1u);
  const auto& endpoint = context.config.updater.endpoints[0];
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_TRUE(endpoint.ends_with("/Tessellar_Beta/latest.json"));
  EXPECT_EQ(context.config.updater.pubkey.size(), 152u);
  EXPECT_FALSE(context.config.security.content_security_policy);
  EXPECT_FALSE(context.config.security.global_shell_object);
}

}  // namespace
}  // namespace tessellar::shell
