#include "shell/config/app_context.hpp"

#include <charconv>

#include "logs/panic_hook.hpp"

namespace tessellar::shell {
namespace {

constexpr std::string_view kVersion = "0.4.1-beta.1";

// The update-signing public key (minisign format, base64 of the whole key file).
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkEzRjY4Q0VERkUwNzBEQgpS"
    "V1RiY09EZnptZy9hc0dDeU1FL0FiMWxsSmZwTjh3SlBwVVZmbHVoTFJ5VVc2cEtKbms0a0dudQo=";

bool is_numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == separator) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool valid_identifier(std::string_view id) {
  return !id.empty() && id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
                            std::string_view::npos;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_num = is_numeric(a), b_num = is_numeric(b);
  if (a_num && b_num) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers sort first
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    for (auto id : split(version.build, '.')) {
      if (!valid_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!valid_identifier(id) || (is_numeric(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      version.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A release outranks every pre-release of the same version.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  for (size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    if (int c = compare_identifiers(a.pre_release[i], b.pre_release[i])) return c;
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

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
  auto version = parse_semantic_version(kVersion);
  if (!version) logs::panic("the compiled version is not a semantic version");

  AppContext context;
  context.config.product_name = "Tessellar";
  context.config.identifier = "com.geo.tessellar";
  context.config.windows = {main_window_record()};
  context.config.updater.endpoints = {"https://updates.tessellar.studio/Tessellar_Beta/latest.json"};
  context.config.updater.pubkey = std::string(kUpdatePublicKey);
  context.package = {"Tessellar", *version, std::string(kVersion), "Tessellar"};
  context.window_icon = find_asset(shell_icons, "/macos/32x32.png");
  context.assets = assets;
  context.grants = build_permission_grants();
  return context;
}

const WindowRecord* find_window_config(const ShellConfig& config, std::string_view label) {
  for (const auto& window : config.windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

}  // namespace tessellar::shell
