#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_codec.hpp"

namespace tessellar::conda {

// Locale code to text, keys in byte order. Keys are normally the five interface languages, but
// maps read from storage or a template file keep whatever keys they hold.
using LocaleMap = std::map<std::string, std::string>;

// A user's custom environment template as stored.
struct StoredCustomTemplate {
  std::string id;
  std::string name;
  std::string description;
  std::string python_version;
  std::vector<std::string> package_names;
  std::optional<LocaleMap> names;
  std::optional<LocaleMap> descriptions;
};

}  // namespace tessellar::conda

// The form of the legacy templates file.
TESSELLAR_JSON_CODEC(tessellar::conda::StoredCustomTemplate);
