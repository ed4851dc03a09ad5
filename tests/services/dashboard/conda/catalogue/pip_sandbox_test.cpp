/*
 * Checks how PyPI packages inside a conda prefix are found: first the site-packages folders, then
 * the name and version in a distribution's metadata, then the list of PyPI-only packages that
 * conda does not already provide. Each test builds its folders in a temporary place.
 */
#include "services/dashboard/conda/catalogue/pip_sandbox.hpp"

#include <gtest/gtest.h>

#include "support_lib/conda_fixtures.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

TEST(PipSandbox, SitePackagesFolders) {
  const auto prefix = testing::make_temp_dir("prefix");
  // The unversioned folder is returned although it does not exist, so callers cannot take a
  // returned path as present on disk.
  EXPECT_EQ(site_packages_dirs(prefix), std::vector<fs::path>{prefix / "lib" / "site-packages"});
  fs::create_directories(prefix / "lib" / "python3.11");
  fs::create_directories(prefix / "lib" / "pkgconfig");
  const auto folders = site_packages_dirs(prefix);
  // The versioned folder comes first, and pkgconfig adds nothing.
  EXPECT_EQ(folders,
            (std::vector<fs::path>{prefix / "lib" / "python3.11" / "site-packages", prefix / "lib" / "site-packages"}));
}

TEST(PipSandbox, DistributionMetadata) {
  const auto folder = testing::make_temp_dir("dist");
  // Writes one metadata file and gives "name@version", or "nothing" when it is refused.
  const auto metadata = [&](const char* name, const char* file, std::string text) {
    fs::create_directories(folder / name);
    testing::write_file(folder / name / file, text);
    const auto read = parse_dist_metadata(folder / name);
    return read ? read->name + "@" + read->version : std::string("nothing");
  };
  // Values are trimmed and may end in CR LF. A missing version is left empty, but a blank name
  // refuses the whole file, and keys must start the line in their exact letter case.
  EXPECT_EQ(metadata("a", "METADATA", "Metadata-Version: 2.1\r\nName:  Torch \r\nVersion: 2.2\r\n"), "Torch@2.2");
  EXPECT_EQ(metadata("b", "METADATA", "Name: noversion\n"), "noversion@");
  EXPECT_EQ(metadata("c", "METADATA", "Name:   \nVersion: 1\n"), "nothing");
  EXPECT_EQ(metadata("d", "PKG-INFO", "Name: old\nVersion: 0.1\n"), "old@0.1");
  EXPECT_EQ(metadata("e", "METADATA", " Name: indented\nname: lower\n"), "nothing");
}

TEST(PipSandbox, PypiOnlyDistributionsOfAPrefix) {
  const auto prefix = testing::make_temp_dir("prefix");
  testing::write_dist_info(prefix, "forge3d-0.6.dist-info", "forge3d", "0.6");
  // The same package again in other letter case; only one of the two may be listed.
  testing::write_dist_info(prefix, "Forge3D-0.5.dist-info", "Forge3D", "0.5");
  testing::write_dist_info(prefix, "torch-2.2.dist-info", "Torch", "2.2");
  testing::write_dist_info(prefix, "numpy-1.26.dist-info", "numpy", "1.26");
  fs::create_directories(prefix / "lib" / "python3.11" / "site-packages");
  testing::write_file(prefix / "lib" / "python3.11" / "site-packages" / "x.dist-info", "a plain file");

  const auto listed = [&](std::unordered_set<std::string> conda_names) {
    std::string text;
    for (const auto& [name, version] : list_registry_pypi_dists(prefix, conda_names))
      text += name + "@" + version + " ";
    return text;
  };
  const auto all = listed({});
  // Which forge3d is kept is left open, so both versions pass. Torch is listed under its catalogue
  // name pytorch, the name conda_names must use to exclude it.
  EXPECT_TRUE(all == "forge3d@0.6 pytorch@2.2 " || all == "forge3d@0.5 pytorch@2.2 ") << all;
  EXPECT_EQ(listed({"pytorch"}).substr(0, 8), "forge3d@");
  EXPECT_EQ(listed({"pytorch", "forge3d"}), "");
  EXPECT_EQ(listed({"forge3d"}), "pytorch@2.2 ");
}

}  // namespace
}  // namespace tessellar::conda
