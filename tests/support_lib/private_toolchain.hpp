#pragma once

#include <filesystem>

namespace tessellar::testing {

// Puts a ready private toolchain into the data root: the micromamba and gcloud stand-ins at
// their places and a base interpreter that runs python3.
void install_standin_toolchain(const std::filesystem::path& data_root);

}  // namespace tessellar::testing
