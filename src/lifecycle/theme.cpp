#include "lifecycle/theme.hpp"


#include "logs/logger.hpp"
#include "support/text.hpp"

namespace tessellar::lifecycle {
namespace {

constexpr std::string_view kSystem = "system";

bool is_fixed_theme(std::string_view preference) {
  return preference == "light" || preference == "dark" || preference == "early_bird";
}

}  // namespace

std::string normalize_theme_preference(std::string_view stored) {
  const std::string_view trimmed = support::trim_unicode(stored);
  if (trimmed.empty()) return std::string(kSystem);
  if (trimmed == kSystem || is_fixed_theme(trimmed)) return std::string(trimmed);
  logs::warn("lifecycle", "非法主题偏好 {}，回退为 system", support::debug_quoted(trimmed));
  return std::string(kSystem);
}

std::string resolve_theme(std::string_view preference, std::string_view system_theme) {
  return std::string(is_fixed_theme(preference) ? preference : system_theme);
}

}  // namespace tessellar::lifecycle
