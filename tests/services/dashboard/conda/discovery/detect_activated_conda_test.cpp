/*
 * Checks which conda environment counts as activated on a given volume and which source said so.
 * The sources shown are CONDA_PREFIX, the default environment variables, the name from the
 * settings and the .active_env marker in the volume's data root. Each test sets the variables for
 * its own scope, lays out environments on a fake volume and compares a single line with source,
 * name and prefix. A volume that can't be resolved gives an error instead of an answer.
 */
#include "services/dashboard/conda/discovery/detect_activated_conda.hpp"

#include <stdlib.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support_lib/conda_fixtures.hpp"
#include "support_lib/fake_diskutil.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using testing::diskutil_fields;

// The process's conda variables for one test.
class CondaVariables {
 public:
  // A null pointer removes the variable, so values from the shell that runs the tests can't leak
  // into a case.
  CondaVariables(const char* prefix, const char* default_env, const char* mamba_env = nullptr) {
    set("CONDA_PREFIX", prefix);
    set("CONDA_DEFAULT_ENV", default_env);
    set("MAMBA_DEFAULT_ENV", mamba_env);
  }
  // Removes the variables and doesn't bring back earlier values. Objects in a loop body therefore
  // leave nothing behind for the next case.
  ~CondaVariables() {
    for (const char* name : {"CONDA_PREFIX", "CONDA_DEFAULT_ENV", "MAMBA_DEFAULT_ENV"}) ::unsetenv(name);
  }

 private:
  static void set(const char* name, const char* value) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
};

// "source name prefix", or the error's text.
std::string detected(std::string_view volume, std::string_view default_environment) {
  const auto result = detect_activated_conda_on_volume(volume, default_environment);
  if (!result) return "error: " + error::display_text(result.error());
  // Checked on every successful call, so that the flag and the source can't contradict each other
  // in any case.
  EXPECT_EQ(result->is_activated, result->source != "none");
  return fmt::format("{} {} {}", result->source, result->env_name.value_or("-"), result->prefix.value_or("-"));
}

// The order of the members matters: they are initialised as declared, and each one uses the one
// before it.
struct Volumes {
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes{fake};
  fs::path usb = volumes.add("USB");
  fs::path data_root = usb / "Tessellar";

  Volumes() {
    // The boot volume at "/", whose data root is the data directory.
    fake.answer("info", "/", diskutil_fields({{"Device Identifier:", "disk1s1"}, {"Volume Name:", "Boot"}}));
    // The answers lead from "/" over disk1s1 to disk1, which names itself as the whole disk.
    fake.answer("info", "disk1s1", diskutil_fields({{"Part of Whole:", "disk1"}}));
    fake.answer("info", "disk1", diskutil_fields({{"Part of Whole:", "disk1"}}));
    // The name disk10 begins with disk1, so the list only gives the right answer if whole names
    // are compared.
    fake.answer("list", "physical", "/dev/disk1 (internal, physical):\n/dev/disk10 (external, physical):\n");
  }
};

TEST(DetectActivatedConda, TheActivatedShellsPrefix) {
  Volumes v;
  const auto geo = v.data_root / "envs" / "geo";
  testing::write_conda_env(geo);
  // Blanks around the prefix must not matter. The temporary string may go after this line because
  // setenv copies it.
  CondaVariables variables((" " + geo.string() + " ").c_str(), "geo");
  EXPECT_EQ(detected(" USB ", ""), "conda_prefix geo " + geo.string());
  EXPECT_EQ(detected("Boot", ""), "none - -") << "the boot volume claims nothing below the volumes root";
}

TEST(DetectActivatedConda, ThePrefixNamesItself) {
  Volumes v;
  const auto root = v.usb / "miniconda3";
  testing::write_conda_env(root);
  fs::create_directories(v.usb / "bare");
  const std::pair<fs::path, std::string> cases[] = {
      {root, "conda_prefix base " + root.string()},
      {v.usb / "bare", "none - -"},
  };
  for (const auto& [prefix, expected] : cases) {
    CondaVariables variables(prefix.c_str(), nullptr);
    EXPECT_EQ(detected("USB", ""), expected) << prefix;
  }
  // A blank CONDA_DEFAULT_ENV counts as unset, so the name comes from the mamba variable while the
  // prefix stays that of CONDA_PREFIX.
  CondaVariables mamba(root.c_str(), " ", "lab");
  EXPECT_EQ(detected("USB", ""), "conda_prefix lab " + root.string());
}

TEST(DetectActivatedConda, NamedEnvironmentsOfTheVolume) {
  Volumes v;
  testing::write_conda_env(v.data_root / "envs" / "geo");
  testing::write_conda_env(v.data_root / "envs" / "lab");
  testing::write_conda_env(toolchain::tessellar_data_dir() / "env");
  struct Case {
    const char* default_env;
    const char* mamba_env;
    const char* setting;
    std::string expected;
  };
  // CONDA_DEFAULT_ENV goes before MAMBA_DEFAULT_ENV, and a name that leads nowhere ends the
  // search: "gone" isn't replaced by lab, although lab exists. In the settings, base and tessellar
  // both mean the env folder of the data directory, not a folder below the volume's envs.
  const Case cases[] = {
      {"geo", nullptr, "", "conda_default_env geo " + (v.data_root / "envs" / "geo").string()},
      {nullptr, "lab", "", "conda_default_env lab " + (v.data_root / "envs" / "lab").string()},
      {"gone", "lab", "", "none - -"},
      {nullptr, nullptr, "  geo  ", "settings geo " + (v.data_root / "envs" / "geo").string()},
      {nullptr, nullptr, "base", "settings base " + (toolchain::tessellar_data_dir() / "env").string()},
      {nullptr, nullptr, "tessellar", "settings tessellar " + (toolchain::tessellar_data_dir() / "env").string()},
  };
  for (const auto& c : cases) {
    CondaVariables variables(nullptr, c.default_env, c.mamba_env);
    EXPECT_EQ(detected("USB", c.setting), c.expected) << c.setting;
  }
}

TEST(DetectActivatedConda, TheActivationMarker) {
  Volumes v;
  testing::write_conda_env(v.data_root / "envs" / "geo");
  // With the variables unset and an empty setting passed below, the marker is the only source left
  // to answer.
  CondaVariables none(nullptr, nullptr);
  // Only the first line counts, trimmed and without its carriage return. An empty first line isn't
  // skipped, so "\ngeo\n" names nothing, and neither does the name of an environment that no
  // longer exists.
  const std::pair<const char*, std::string> cases[] = {
      {"geo\r\nlab\n", "active_env_file geo " + (v.data_root / "envs" / "geo").string()},
      {"  geo  ", "active_env_file geo " + (v.data_root / "envs" / "geo").string()},
      {"", "none - -"},
      {"\ngeo\n", "none - -"},
      {"removed\n", "none - -"},
  };
  for (const auto& [marker, expected] : cases) {
    testing::write_file(v.data_root / ".active_env", marker);
    EXPECT_EQ(detected("USB", ""), expected) << marker;
  }
}

TEST(DetectActivatedConda, VolumesThatCannotBeAsked) {
  Volumes v;
  CondaVariables none(nullptr, nullptr);
  // The volume is resolved before any source matters, so passing a setting doesn't turn the error
  // into an answer.
  EXPECT_EQ(detected(" \t ", "base"), "error: Conda 环境状态异常。详情: 卷名称不能为空");
  EXPECT_EQ(detected("Nowhere", "base"), "error: 未找到名为 Nowhere 的物理卷");
}

}  // namespace
}  // namespace tessellar::conda
