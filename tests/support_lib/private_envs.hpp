#pragma once

#include <filesystem>
#include <string>

#include "support_lib/fake_diskutil.hpp"

namespace tessellar::testing {

// A private environment <data root>/envs/<name>: conda-meta with one record, bin/python (a copy
// of a small system program, so it can be started) and a few library files.
std::filesystem::path make_private_env(const std::filesystem::path& data_root, const std::string& name);

// Scripts a Mac with its boot disk ("Macintosh HD") and one external disk whose volume `name`
// is mounted under the fake's volumes root; answers that volume's data root (<mount>/Tessellar).
std::filesystem::path add_external_volume(FakeDiskutil& fake, const std::string& name);

}  // namespace tessellar::testing
