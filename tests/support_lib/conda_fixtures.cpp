/*
 * Writes conda prefixes and Python distribution records as small files, and scripts a fake disk
 * utility so that added volumes look mounted. For a volume, the answers form a chain that a caller
 * can follow from the mount folder to the partition and on to the whole disk.
 */
#include "support_lib/conda_fixtures.hpp"

#include <fmt/format.h>

#include "support_lib/files.hpp"

namespace tessellar::testing {

namespace fs = std::filesystem;

void write_conda_env(const fs::path& prefix, const std::vector<CondaRecord>& records, std::string_view history) {
  fs::create_directories(prefix / "conda-meta");
  fs::create_directories(prefix / "bin");
  write_file(prefix / "bin" / "python", "#!python\n");
  for (const auto& record : records) {
    std::string depends;
    // Builds the inside of a JSON array: specs a and b become "a", "b". They are not escaped, so a
    // spec must not hold quotes.
    for (const auto& spec : record.depends) depends += fmt::format("{}\"{}\"", depends.empty() ? "" : ", ", spec);
    write_file(prefix / "conda-meta" / fmt::format("{}-{}-0.json", record.name, record.version),
               fmt::format(R"({{"name": "{}", "version": "{}", "build": "0", "channel": "conda-forge", )"
                           R"("depends": [{}], "files": ["lib/{}.so"]}})",
                           record.name, record.version, depends, record.name));
  }
  if (!history.empty()) write_file(prefix / "conda-meta" / "history", history);
}

void write_dist_info(const fs::path& prefix, std::string_view folder, std::string_view name, std::string_view version) {
  const fs::path dist = prefix / "lib" / "python3.11" / "site-packages" / folder;
  fs::create_directories(dist);
  write_file(dist / "METADATA", fmt::format("Metadata-Version: 2.1\nName: {}\nVersion: {}\n", name, version));
}

fs::path FakeVolumes::add(const std::string& name, const fs::path& target) {
  const fs::path mount = target.empty() ? fake_.add_volume_folder(name) : fake_.add_volume_link(name, target);
  // Numbering starts at 10: the first volume is disk10s1 on disk10, the second disk11s1 on disk11.
  const std::string disk = fmt::format("disk{}", 10 + disks_++);
  fake_.answer("info", mount.string(), diskutil_fields({{"Device Identifier:", disk + "s1"}, {"Volume Name:", name}}));
  fake_.answer("info", disk + "s1", diskutil_fields({{"Part of Whole:", disk}}));
  // The whole disk names itself as its whole, which ends the chain.
  fake_.answer("info", disk, diskutil_fields({{"Part of Whole:", disk}}));
  listing_ += fmt::format("/dev/{} (external, physical):\n", disk);
  // The listing grows with each volume and replaces the former answer, so it names all disks added
  // so far.
  fake_.answer("list", "physical", listing_);
  return mount;
}

}  // namespace tessellar::testing
