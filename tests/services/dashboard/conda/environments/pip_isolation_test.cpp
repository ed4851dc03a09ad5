/*
 * Checks how pip is run inside an environment: the variables and arguments that keep it apart from
 * the user's own Python setup, the choice of interpreter, and the reading of installed
 * distributions from their metadata. The last test joins these parts by running a fake interpreter
 * that reports what it was given.
 */
#include <gtest/gtest.h>

#include "services/dashboard/conda/catalogue/pip_sandbox.hpp"
#include "support_lib/conda_fixtures.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

TEST(PipIsolation, EnvironmentAndArgumentLists) {
  // The cache lies under the given data root, so a root on an external volume keeps its downloads
  // there. PYTHONPATH is set to empty rather than left out, which overrides an inherited value.
  EXPECT_EQ(pip_isolation_env("/Volumes/USB/Tessellar"),
            (support::EnvPairs{{"PYTHONNOUSERSITE", "1"},
                               {"PIP_USER", "0"},
                               {"PIP_CACHE_DIR", "/Volumes/USB/Tessellar/mamba/pip-cache"},
                               {"PYTHONPATH", ""}}));
  const std::vector<std::string> fixed{"-m",          "pip",
                                       "install",     "--no-input",
                                       "--no-user",   "--disable-pip-version-check",
                                       "--index-url", "https://pypi.org/simple"};
  // An empty package list yields only the fixed part; names are appended after it in the order
  // given, with version pins untouched.
  EXPECT_EQ(build_pip_install_args({}), fixed);
  auto pinned = fixed;
  pinned.insert(pinned.end(), {"forge3d", "leafmap==0.30.1"});
  EXPECT_EQ(build_pip_install_args({"forge3d", "leafmap==0.30.1"}), pinned);
  EXPECT_EQ(build_pip_uninstall_args({"forge3d"}),
            (std::vector<std::string>{"-m", "pip", "uninstall", "-y", "--disable-pip-version-check", "forge3d"}));
}

TEST(PipIsolation, InterpreterAndInstalledDistributions) {
  const fs::path prefix = testing::make_temp_dir("env") / "geo";
  fs::create_directories(prefix / "bin");
  // The bin folder exists but holds no interpreter yet, and the refusal names the prefix, not the
  // path tried.
  EXPECT_EQ(error::display_text(resolve_prefix_python(prefix).error()),
            "Conda 环境状态异常。详情: 未找到环境内 Python: " + prefix.string());
  fs::create_directories(prefix / "bin" / "python");  // a folder is no interpreter
  // With "python" being a folder, the search must go on to python3.
  testing::write_file(prefix / "bin" / "python3", "");
  EXPECT_EQ(resolve_prefix_python(prefix).value(), prefix / "bin" / "python3");

  // The folder says 2.5.1 and the metadata 2.5.1+cpu, so the lookup below shows which of the two
  // is reported: the metadata.
  testing::write_dist_info(prefix, "Torch-2.5.1.dist-info", "Torch", "2.5.1+cpu");
  testing::write_dist_info(prefix, "forge3d-0.1.dist-info", "forge3d", "");
  testing::write_dist_info(prefix, "requests-2.0.dist-info", "requests", "2.0");
  EXPECT_EQ(dist_version_for_names(prefix, {"pytorch", "TORCH"}), "2.5.1+cpu");
  // An installed distribution with an empty version gives an empty string, which is distinct from
  // the nullopt for nothing found.
  EXPECT_EQ(dist_version_for_names(prefix, {"Forge_3D", "forge3d"}), "");
  // Neither text is a usable distribution name, so they must match nothing rather than everything.
  EXPECT_EQ(dist_version_for_names(prefix, {"--", ""}), std::nullopt);
  EXPECT_TRUE(pip_torch_present(prefix));
  // "PyTorch" is found although the distribution is called Torch. The requests row is false in
  // spite of its metadata, so metadata alone does not make a package count as present here.
  const std::pair<const char*, bool> present[] = {
      {"PyTorch", true}, {"forge3d", true}, {"requests", false}, {"leafmap", false}};
  for (const auto& [name, expected] : present) EXPECT_EQ(pypi_dist_present(prefix, name), expected) << name;
}

TEST(PipIsolation, BlockingInstall) {
  const fs::path data_root = testing::make_temp_dir("USB") / "Tessellar";
  const fs::path prefix = data_root / "envs" / "geo";
  // The prefix does not exist yet, so success shows that an empty list returns before an
  // interpreter is looked for.
  EXPECT_TRUE(install_pypi_packages_blocking(prefix, data_root, {}));
  EXPECT_EQ(error::display_text(install_pypi_packages_blocking(prefix, data_root, {"forge3d"}).error()),
            "Conda 环境状态异常。详情: 未找到环境内 Python: " + prefix.string());

  fs::create_directories(prefix / "bin");
  // Writes the two variables and its arguments to stderr and exits with 1, so the error text
  // carries exactly what pip would have received.
  testing::write_file(prefix / "bin" / "python", "#!/bin/sh\necho \"$PIP_CACHE_DIR|$PYTHONPATH|$*\" >&2\nexit 1\n");
  // The script has to be executable, or the run would fail before it could print anything.
  fs::permissions(prefix / "bin" / "python", fs::perms(0755));
  // Nothing stands between the two bars because PYTHONPATH reached the process empty.
  EXPECT_EQ(error::display_text(install_pypi_packages_blocking(prefix, data_root, {"forge3d"}).error()),
            "Conda 环境状态异常。详情: pip install 失败: " + (data_root / "mamba/pip-cache").string() +
                "||-m pip install --no-input --no-user --disable-pip-version-check --index-url "
                "https://pypi.org/simple forge3d\n");
  // The test never creates this folder, so the install call did, even though pip itself failed.
  EXPECT_TRUE(fs::is_directory(data_root / "mamba" / "pip-cache"));
}

}  // namespace
}  // namespace tessellar::conda
