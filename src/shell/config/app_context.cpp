/*
 * Assembles the application's constants (its one window, updater settings, package data and
 * permission grants) into a single AppContext. The window is kept there as a full WindowRecord,
 * and window_config_of reduces such a record to the fields a WindowConfig takes. The context holds
 * views and a pointer into the two asset tables, so their entries must outlive it.
 */
#include "shell/config/app_context.hpp"

#include "logs/panic_hook.hpp"
#include "support/app_version.hpp"

namespace tessellar::shell {
namespace {

// The update-signing public key (minisign format, base64 of the whole key file).
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkEzRjY4Q0VERkUwNzBEQgpS"
    "V1RiY09EZnptZy9hc0dDeU1FL0FiMWxsSmZwTjh3SlBwVVZmbHVoTFJ5VVc2cEtKbms0a0dudQo=";

}  // namespace

WindowRecord main_window_record() {
  WindowRecord w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Tessellar Studio";
  w.width = 1500;
  w.height = 800;
  w.min_width = 1200;
  w.min_height = 720;
  w.visible = false;
  w.title_bar_style = "Overlay";
  w.hidden_title = true;
  w.traffic_light_position = {19, 30};
  w.transparent = true;
  return w;
}

// Only these fields are carried over; title bar style, hidden title and traffic light position,
// for instance, must be read from the record itself. An unset minimum leaves the default of
// WindowConfig in place.
WindowConfig window_config_of(const WindowRecord& record) {
  WindowConfig config;
  config.label = record.label;
  config.url = record.url;
  config.title = record.title;
  config.width = record.width;
  config.height = record.height;
  if (record.min_width) config.min_width = *record.min_width;
  if (record.min_height) config.min_height = *record.min_height;
  config.visible = record.visible;
  config.resizable = record.resizable;
  config.decorations = record.decorations;
  config.transparent = record.transparent;
  return config;
}

AppContext build_app_context(const AssetTable& assets, const AssetTable& shell_icons) {
  auto version = support::parse_semantic_version(support::kAppVersion);
  if (!version) logs::panic("the compiled version is not a semantic version");

  AppContext context;
  context.config.product_name = "Tessellar";
  context.config.identifier = "com.geo.tessellar";
  context.config.windows = {main_window_record()};
  context.config.updater.endpoints = {"https://updates.tessellar.studio/Tessellar_Beta/latest.json"};
  context.config.updater.pubkey = std::string(kUpdatePublicKey);
  // The values follow the field order of PackageInfo. Three of them are strings, so swapping those
  // fields would still compile.
  context.package = {"Tessellar", *version, std::string(support::kAppVersion), "Tessellar"};
#ifdef __APPLE__
  context.window_icon = find_asset(shell_icons, "/macos/32x32.png");
#else
  // Used when the desktop's icon theme has no icon of the identifier's name (no desktop entry installed).
  context.window_icon = find_asset(shell_icons, "/linux/256x256.png");
#endif
  context.assets = assets;
  context.grants = build_permission_grants();
  return context;
}

// The pointer goes into config.windows, so changing that vector may invalidate it. Labels are
// compared exactly, and the first match wins.
const WindowRecord* find_window_config(const ShellConfig& config, std::string_view label) {
  for (const auto& window : config.windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

}  // namespace tessellar::shell
