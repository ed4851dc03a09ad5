#pragma once

// Writes a volume's worth of conda installations for the scan benchmark: a Miniconda root with
// base and named environments, the volume's data root with its base and private environments,
// and a Mambaforge root deeper down, besides folders the walk passes over. Every environment
// holds `packages` conda-meta records shaped like conda's own (dependencies, file lists,
// paths_data, written with two-space indentation), a history of several transactions, an
// interpreter and site-packages with a distribution record per Python package.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessellar::bench {

struct VolumeShape {
  int environments = 100;
  int packages = 300;
  int files = 0;             // every package's file count; 0: the known packages' own and small random ones
  int private_percent = 30;  // the share of the environments that lie in the volume's data root
  std::uint32_t seed = 20240501;
};

struct GeneratedVolume {
  std::vector<std::filesystem::path> prefixes;
  std::vector<std::filesystem::path> record_files;  // every package record of every conda-meta
  std::uintmax_t record_bytes = 0;
};

GeneratedVolume generate_conda_volume(const std::filesystem::path& mount, const VolumeShape& shape);

// Makes the disk utility answer for one external disk whose volume `name` is mounted at `mount`.
void answer_diskutil_for(const std::filesystem::path& mount, const std::string& name);

// A fresh temporary HOME holding the folder where the external volume `name` is mounted, which
// the disk utility answers for.
struct VolumeHome {
  std::filesystem::path home;
  std::filesystem::path mount;
};
VolumeHome prepare_volume_home(const std::string& name);

}  // namespace tessellar::bench
