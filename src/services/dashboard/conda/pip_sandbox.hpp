#pragma once

#include <string>
#include <string_view>

namespace tessellar::conda {

// The normalised form of a Python package name: ASCII letters lower-cased, digits kept, each
// run of "-", "." and "_" one "-" (none at either end), every other character dropped.
std::string pep503_name(std::string_view name);

}  // namespace tessellar::conda
