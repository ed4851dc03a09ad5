/*
 * Tables of inputs and expected results for the text rules of the export: which packages are
 * skipped, how versions are shortened and how a manifest name is made. The functions work on plain
 * strings, so no environment or shell is set up.
 */
#include "services/dashboard/conda/manifests/export_env.hpp"

#include <gtest/gtest.h>

namespace tessellar::conda {
namespace {

// Letter case is ignored, as VS2015_runtime shows. The near misses matter as much as the hits:
// libgcc-ng is skipped but libgcc is kept, and vc matches only as a whole name, so vcrt stays.
TEST(ExportEnv, PlatformRuntimesAreSkipped) {
  const struct {
    const char* name;
    bool skipped;
  } cases[] = {
      {"__osx", true},
      {"__glibc", true},
      {"__", true},
      {"ld_impl_x86_64", true},
      {"vs2019_runtime", true},
      {"VS2015_runtime", true},
      {"python_abi", true},
      {"_openmp_mutex", true},
      {"m2w64-gcc-libs", true},
      {"msys2-conda-epoch", true},
      {"Clang_OSX-arm64", true},
      {"compiler-rt_osx-64", true},
      {"_libgcc_mutex", true},
      {"libgcc-ng", true},
      {"libgcc", false},
      {"libgomp", false},
      {"libstdcxx-ng", true},
      {"LibStdCxx", true},
      {"ld_impl_linux-64", true},
      {"sysroot_linux-64", true},
      {"kernel-headers_linux-64", true},
      {"gcc_linux-64", true},
      {"GXX_linux-64", true},
      {"binutils_linux-64", true},
      {"gfortran_linux-aarch64", true},
      {"cxx-compiler", false},
      {"libgfortran5", false},
      {"libgcc-devel", false},
      {"gcc", false},
      {"_", false},
      {"", false},
      {"v", false},
      {"vc", true},
      {"vcrt", false},
      {"ld64_osx-64", false},
      {"numpy", false},
      {"python", false},
      {"clang", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_skip_package(c.name), c.skipped) << c.name;
  }
}

// Everything from the plus sign on is cut and the rest is trimmed, so " 2.1.0 +cpu" gives 2.1.0.
// With "+local" nothing remains, and the package goes unpinned.
TEST(ExportEnv, VersionsBecomeSoftPins) {
  const struct {
    const char* name;
    const char* version;
    const char* pin;
  } cases[] = {
      {"torch", "2.1.0+cpu", "2.1.0"},
      {"torch", " 2.1.0 +cpu", "2.1.0"},
      {"numpy", " 1.26.4 ", "1.26.4"},
      {"numpy", "", ""},
      {"numpy", "+local", ""},
      {"python", "3.12.4", "3.12"},
      {"python", "3.12.4+abc", "3.12"},
      // Only the lower-case name is the interpreter.
      {"Python", "3.12.4", "3.12.4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portable_version_for(c.name, c.version), c.pin) << c.name << " " << c.version;
  }
}

// Leading python= prefixes are removed, even when repeated. Then the first two dot-separated parts
// are kept, so "3..1" gives "3." because its second part is empty. Text with anything but digits
// and dots, such as 3.11rc1, comes back trimmed but otherwise whole.
TEST(ExportEnv, PythonVersionsBecomeMajorMinor) {
  const struct {
    const char* text;
    const char* major_minor;
  } cases[] = {
      {"3.11.9", "3.11"},     {" python=python=3.10.12 ", "3.10"},
      {"3.12", "3.12"},       {"3", "3"},
      {"3.", "3."},           {"3..1", "3."},
      {">=3.9", ">=3.9"},     {"3.x", "3.x"},
      {"3.11rc1", "3.11rc1"}, {"  ", ""},
      {"python=", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_python_mm(c.text), c.major_minor) << c.text;
  }
}

// An inner blank becomes an underscore and other unsuitable characters are dropped, so "my env!"
// gives my_env. A leading digit gets an e in front, and a name with nothing left falls back to
// tessellar_env.
TEST(ExportEnv, ManifestNamesKeepOnlyPortableCharacters) {
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"my env!", "my_env"},
      {"3d", "e3d"},
      {"!!!", "tessellar_env"},
      {"  ", "tessellar_env"},
      {" geo-data_1 ", "geo-data_1"},
      {"地理 a", "_a"},
      {"9", "e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_yml_env_name(c.text), c.name) << c.text;
  }
}

}  // namespace
}  // namespace tessellar::conda
