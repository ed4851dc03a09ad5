/*
 * Prepares data for environment tests: a folder tree shaped like a conda environment, and scripted
 * diskutil answers for a Mac with an internal and an external disk.
 */
#include "support_lib/private_envs.hpp"

#include "support_lib/files.hpp"

namespace tessellar::testing {

namespace fs = std::filesystem;

fs::path make_private_env(const fs::path& data_root, const std::string& name) {
  const fs::path prefix = data_root / "envs" / name;
  fs::create_directories(prefix / "conda-meta");
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib" / "python3.11" / "site-packages");
  write_file(prefix / "conda-meta" / "python-3.11.9-0.json", R"({"name":"python","version":"3.11.9"})");
  // Throws when the file exists, so each name can be made once per data root.
  fs::copy_file("/bin/sleep", prefix / "bin" / "python");
  write_file(prefix / "lib" / "python3.11" / "site-packages" / "geo.py", "print('geo')\n");
  return prefix;
}

fs::path add_external_volume(FakeDiskutil& fake, const std::string& name) {
  // The answers lead from a mount point to its partition and on to the whole disk: "/" gives
  // disk1s1, then disk0, which names itself. The new volume goes through disk4s1 to disk4 in the
  // same way, and the list marks disk4 as external.
  fake.answer("info", "/", diskutil_fields({{"Device Identifier:", "disk1s1"}, {"Volume Name:", "Macintosh HD"}}));
  fake.answer("info", "disk1s1", diskutil_fields({{"Part of Whole:", "disk0"}}));
  fake.answer("info", "disk0", diskutil_fields({{"Part of Whole:", "disk0"}}));
  const fs::path mount = fake.add_volume_folder(name);
  fake.answer("info", mount.string(), diskutil_fields({{"Device Identifier:", "disk4s1"}, {"Volume Name:", name}}));
  fake.answer("info", "disk4s1", diskutil_fields({{"Part of Whole:", "disk4"}}));
  fake.answer("info", "disk4", diskutil_fields({{"Part of Whole:", "disk4"}}));
  fake.answer("list", "physical", "/dev/disk0 (internal, physical):\n/dev/disk4 (external, physical):\n");
  return mount / "Tessellar";
}

}  // namespace tessellar::testing
