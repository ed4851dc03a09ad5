/*
 * Builds conda environments on disk, scans them with scan_environment_prefix() and checks the
 * description that comes back: name, interpreter, packages with their dependents, requested specs,
 * history, size and kind of location. The scan() helper unwraps a result that should succeed, and
 * two more helpers read the package list. Package records are JSON files in conda-meta, so tests
 * that need odd content write such files themselves after the fixture has made the environment.
 * The location test redirects the volumes root through a FakeDiskutil before it scans.
 */
#include "services/dashboard/conda/discovery/env_prefix_scan.hpp"

#include <gtest/gtest.h>

#include "services/dashboard/conda/discovery/scan_utils.hpp"
#include "support_lib/conda_fixtures.hpp"
#include "support_lib/fake_diskutil.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using testing::CondaRecord;

// For prefixes that should scan. A failure is recorded with its error text and an empty
// environment is returned, so the caller's checks still run.
CondaEnvironmentInfo scan(const fs::path& prefix) {
  auto scanned = scan_environment_prefix(prefix);
  EXPECT_TRUE(scanned) << error::display_text(scanned.error());
  return scanned.value_or(CondaEnvironmentInfo{});
}

// Joins the names in the order of the scan, so one string comparison checks both the set of
// packages and their order.
std::string package_names(const CondaEnvironmentInfo& environment) {
  std::string names;
  for (const auto& package : environment.packages) names += (names.empty() ? "" : " ") + package.name;
  return names;
}

// Returns a pointer into `environment.packages`, or null if the name is absent. The environment
// has to outlive the pointer, so callers keep it in a local variable.
const CondaPackageInfo* package(const CondaEnvironmentInfo& environment, std::string_view name) {
  for (const auto& candidate : environment.packages) {
    if (candidate.name == name) return &candidate;
  }
  return nullptr;
}

TEST(EnvPrefixScan, RefusesFoldersThatAreNoEnvironment) {
  const auto root = testing::make_temp_dir("refused");
  fs::create_directories(root / "plain");
  fs::create_directories(root / "no-python" / "conda-meta");
  // The "plain" folder lacks both conda-meta and an interpreter, and its message names conda-meta,
  // so that check comes first. Only a prefix with conda-meta gets as far as the search for python.
  const std::pair<fs::path, std::string> cases[] = {
      {root / "plain", "Conda 环境状态异常。详情: 缺少 conda-meta 目录: " + (root / "plain" / "conda-meta").string()},
      {root / "no-python", "Conda 环境状态异常。详情: 未找到 python 可执行文件: " + (root / "no-python").string()},
  };
  for (const auto& [prefix, message] : cases) {
    const auto scanned = scan_environment_prefix(prefix);
    ASSERT_FALSE(scanned) << prefix;
    EXPECT_EQ(error::display_text(scanned.error()), message);
  }
}

TEST(EnvPrefixScan, NameInterpreterAndCanonicalPrefix) {
  const auto root = testing::make_temp_dir("names");
  testing::write_conda_env(root / "miniconda3");
  testing::write_conda_env(root / "miniconda3" / "envs" / "geo");
  testing::write_conda_env(root / "Envs" / "x");
  fs::create_directory_symlink(root / "miniconda3" / "envs" / "geo", root / "geo-link");
  const auto dangling = root / "dangling";
  testing::write_conda_env(dangling);
  // Replaces the interpreter with a link to nothing. The scan has to see that `python` does not
  // resolve and take `python3` instead.
  fs::remove(dangling / "bin" / "python");
  fs::create_symlink(dangling / "bin" / "nowhere", dangling / "bin" / "python");
  testing::write_file(dangling / "bin" / "python3", "#!python\n");

  struct Case {
    fs::path prefix;
    const char* name;
    bool is_base;
    fs::path python;
  };
  // A prefix directly under a folder named "envs" takes its own folder name; others are "base".
  // The match is exact in case, so "Envs/x" is a base. "geo-link" is resolved first, which is why
  // both its name and its interpreter path come from the target.
  const Case cases[] = {
      {root / "miniconda3", "base", true, root / "miniconda3" / "bin" / "python"},
      {root / "miniconda3" / "envs" / "geo", "geo", false, root / "miniconda3" / "envs" / "geo" / "bin" / "python"},
      {root / "Envs" / "x", "base", true, root / "Envs" / "x" / "bin" / "python"},
      {root / "geo-link", "geo", false, root / "miniconda3" / "envs" / "geo" / "bin" / "python"},
      {dangling, "base", true, dangling / "bin" / "python3"},
  };
  for (const auto& c : cases) {
    const auto environment = scan(c.prefix);
    EXPECT_EQ(environment.name, c.name) << c.prefix;
    EXPECT_EQ(environment.is_base, c.is_base) << c.prefix;
    EXPECT_EQ(environment.python_path, c.python.string()) << c.prefix;
    EXPECT_EQ(environment.location_kind, kLocationLocal) << c.prefix;
  }
}

TEST(EnvPrefixScan, PythonVersionComesFromThePythonRecord) {
  const auto root = testing::make_temp_dir("python");
  // "python-dateutil" shares the prefix "python" and must not supply the version, whether a real
  // python record stands beside it or not.
  testing::write_conda_env(root / "both", {{"python-dateutil", "2.9.0"}, {"python", "3.11.9"}});
  testing::write_conda_env(root / "none", {{"python-dateutil", "2.9.0"}});
  testing::write_conda_env(root / "unnamed", {{"numpy", "1.26"}});
  // The file name says nothing about python; the version has to be found through the "name" field
  // inside.
  testing::write_file(root / "unnamed" / "conda-meta" / "interpreter.json", R"({"name":"python","version":"3.10.1"})");
  EXPECT_EQ(scan(root / "both").python_version, "3.11.9");
  EXPECT_EQ(scan(root / "none").python_version, "unknown");
  EXPECT_EQ(scan(root / "unnamed").python_version, "3.10.1");
}

TEST(EnvPrefixScan, PackagesInByteOrderWithTheirDependents) {
  const auto prefix = testing::make_temp_dir("deps") / "env";
  // The specs test how a dependency name is cut out: "pip!=23" ends at the operator, and "python
  // >=3" repeats a package already named. numpy lists itself, "conda-forge::python" carries a
  // channel, and "__osx" matches no package.
  testing::write_conda_env(prefix, {
                                       {"numpy", "1.26", {"python >=3.11,<3.12", "python_abi 3.11.* *_cp311", "numpy"}},
                                       {"python", "3.11.9"},
                                       {"python_abi", "3.11"},
                                       {"Pillow", "10.0", {"pip!=23", "python", "python >=3"}},
                                       {"pip", "24.0", {"conda-forge::python", "__osx >=11"}},
                                   });
  // Broken JSON is skipped: the scan still succeeds and the count stays at 5.
  testing::write_file(prefix / "conda-meta" / "unreadable.json", "{");
  const auto environment = scan(prefix);
  // Byte order puts capitals before small letters, so "Pillow" comes before "numpy".
  EXPECT_EQ(package_names(environment), "Pillow numpy pip python python_abi");
  EXPECT_EQ(environment.package_count, 5u);
  // Pillow appears once despite naming python twice, and pip is missing because its spec with a
  // channel prefix is not matched.
  EXPECT_EQ(package(environment, "python")->required_by, (std::vector<std::string>{"Pillow", "numpy"}));
  EXPECT_EQ(package(environment, "python_abi")->required_by, std::vector<std::string>{"numpy"});
  EXPECT_EQ(package(environment, "pip")->required_by, std::vector<std::string>{"Pillow"});
  // numpy's dependency on itself does not make it its own dependent.
  EXPECT_TRUE(package(environment, "numpy")->required_by.empty());
  EXPECT_EQ(package(environment, "numpy")->files, std::vector<std::string>{"lib/numpy.so"});
}

TEST(EnvPrefixScan, RequestsOfRecordsThatNameTheirPackageInFileNameOrder) {
  const auto prefix = testing::make_temp_dir("requests") / "env";
  testing::write_conda_env(prefix, {});
  // The rows stand out of order on purpose: "Numpy-1.json" sorts before "numpy-2.json". Names and
  // specs are trimmed, and the number 2 becomes the text "2".
  const std::pair<const char*, const char*> records[] = {
      {"numpy-2.json", R"({"name":" numpy ","requested_spec":" numpy>=2 "})"},
      {"Numpy-1.json", R"({"name":"Numpy","requested_spec":"numpy<2"})"},
      {"zarr-1.json", R"({"name":"zarr","requested_spec":2})"},
      {"gdal-1.json", R"({"name":"gdal"})"},
      // No request: the record's name is no text, it has none, or its spec is blank or no text.
      {"flag-1.json", R"({"name":true,"requested_spec":"flag"})"},
      {"stem-1.json", R"({"requested_spec":"stem"})"},
      {"blank-1.json", R"({"name":"blank","requested_spec":"  "})"},
      {"listed-1.json", R"({"name":"listed","requested_spec":["listed"]})"},
  };
  for (const auto& [file, text] : records) testing::write_file(prefix / "conda-meta" / file, text);
  const auto environment = scan(prefix);
  std::vector<std::pair<std::string, std::string>> requests;
  for (const auto& request : environment.requested_specs) requests.emplace_back(request.name, request.spec);
  EXPECT_EQ(requests, (std::vector<std::pair<std::string, std::string>>{
                          {"Numpy", "numpy<2"}, {"numpy", "numpy>=2"}, {"zarr", "2"}}));
  // Records without a request are still packages. One without a name takes its file's stem,
  // "stem-1", and the name `true` becomes the text "true".
  EXPECT_EQ(package_names(environment), "Numpy blank gdal listed numpy stem-1 true zarr");
}

TEST(EnvPrefixScan, PytorchPlaceholderAndPypiPackages) {
  const auto prefix = testing::make_temp_dir("torch") / "env";
  // pytorch-cuda is installed without a pytorch record, which is what brings in the placeholder
  // checked below.
  testing::write_conda_env(prefix, {{"python", "3.11.9"}, {"pytorch-cuda", "12.1"}});
  testing::write_dist_info(prefix, "torch-2.2.0.dist-info", "torch", "2.2.0");
  testing::write_dist_info(prefix, "forge3d-0.6.dist-info", "forge3d", "0.6");
  testing::write_dist_info(prefix, "numpy-1.26.dist-info", "numpy", "1.26");
  const auto environment = scan(prefix);
  // Of the three dist-info folders only forge3d becomes a package; torch and numpy add no entry.
  // The placeholder is listed like the others and is part of the count of 4.
  EXPECT_EQ(package_names(environment), "forge3d python pytorch pytorch-cuda");
  const auto* placeholder = package(environment, "pytorch");
  EXPECT_EQ(placeholder->build, "incomplete");
  EXPECT_EQ(placeholder->channel, "pytorch");
  const auto* pypi = package(environment, "forge3d");
  EXPECT_EQ(pypi->channel, "pypi");
  EXPECT_EQ(pypi->version, "0.6");
  EXPECT_EQ(pypi->build, "");
  EXPECT_EQ(pypi->size_bytes, 0.0);
  EXPECT_EQ(environment.package_count, 4u);
}

TEST(EnvPrefixScan, HistoryTimesAndSize) {
  const auto root = testing::make_temp_dir("history");
  testing::write_conda_env(root / "good", {{"python", "3.11.9"}}, "==> d <==\n# cmd: conda create\n+python\n");
  // The byte \xe9 before a line break is not valid UTF-8. Such a history yields no transactions,
  // while the scan itself still succeeds.
  testing::write_conda_env(root / "latin1", {{"python", "3.11.9"}}, "==> d <==\n+caf\xe9\n");
  const auto good = scan(root / "good");
  ASSERT_EQ(good.history_transactions.size(), 1u);
  EXPECT_EQ(good.history_transactions[0].action, "create");
  EXPECT_TRUE(scan(root / "latin1").history_transactions.empty());
  // The time depends on when the test runs, so only the length of its text is checked.
  EXPECT_EQ(good.last_used_at.size(), 20u);
  EXPECT_EQ(good.disk_usage_bytes, static_cast<double>(calculate_dir_size(root / "good")));
  // Without this check the comparison above would also pass if both sizes were zero.
  EXPECT_GT(good.disk_usage_bytes, 0.0);
}

TEST(EnvPrefixScan, LocationKinds) {
  testing::FakeDiskutil fake;
  const auto usb = fake.add_volume_folder("USB");
  testing::write_conda_env(usb / "miniconda3");
  // On the same removable volume as the case before, but inside "Tessellar/envs": the sandbox kind
  // takes precedence over removable.
  testing::write_conda_env(usb / "Tessellar" / "envs" / "geo");
  testing::write_conda_env(toolchain::tessellar_data_dir() / "envs" / "lab");
  EXPECT_EQ(scan(usb / "miniconda3").location_kind, kLocationRemovable);
  EXPECT_EQ(scan(usb / "Tessellar" / "envs" / "geo").location_kind, kLocationSandbox);
  EXPECT_EQ(scan(toolchain::tessellar_data_dir() / "envs" / "lab").location_kind, kLocationSandbox);
}

}  // namespace
}  // namespace tessellar::conda
