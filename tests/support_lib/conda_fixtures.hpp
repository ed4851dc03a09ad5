#pragma once

// Conda environments and volumes as fixture trees on disk.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support_lib/fake_diskutil.hpp"

namespace tessellar::testing {

struct CondaRecord {
  std::string name;
  std::string version = "1.0";
  std::vector<std::string> depends = {};
};

// A conda environment at the prefix: conda-meta with a record <name>-<version>-0.json per
// package and the history (when given), and the interpreter bin/python.
void write_conda_env(const std::filesystem::path& prefix,
                     const std::vector<CondaRecord>& records = {{"python", "3.11.9"}}, std::string_view history = "");

// A distribution record folder lib/python3.11/site-packages/<folder> with a METADATA file.
void write_dist_info(const std::filesystem::path& prefix, std::string_view folder, std::string_view name,
                     std::string_view version);

// Volumes of the fake disk utility, each the one volume of an external disk of its own, mounted
// in the volumes root.
class FakeVolumes {
 public:
  explicit FakeVolumes(FakeDiskutil& fake) : fake_(fake) {}

  // <volumes root>/<name>, a folder, or a link to `target` when one is given.
  std::filesystem::path add(const std::string& name, const std::filesystem::path& target = {});

 private:
  FakeDiskutil& fake_;
  std::string listing_;
  int disks_ = 0;
};

}  // namespace tessellar::testing
