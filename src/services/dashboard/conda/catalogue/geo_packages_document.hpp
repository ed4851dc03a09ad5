#pragma once

#include <string_view>

namespace tessellar::conda {

// The catalogue document config/geo_packages.json, compiled into the program at build time.
std::string_view geo_packages_document();

}  // namespace tessellar::conda
