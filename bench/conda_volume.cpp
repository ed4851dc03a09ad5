/*
 * Builds a made-up macOS volume of conda environments on disk and has diskutil queries answered as
 * if it were an external disk. prepare_volume_home goes first, setting the temporary home, the
 * volumes root and the canned answers; generate_conda_volume then fills the mount. It shares the
 * environments out among three install roots, draws a package set for each, and writes records,
 * history and site-packages from that one set, so they agree. A single generator seeded from the
 * shape passes through all of it: the same build, shape and mount path give the same volume, and
 * an added or moved draw changes what follows.
 */
#include "conda_volume.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "shell/platform/diskutil.hpp"

namespace tessellar::bench {
namespace {

namespace fs = std::filesystem;

// Real names first (with the file counts of the big ones), then made-up ones to fill up.
struct NamedPackage {
  std::string_view name;
  bool python_package;
  int files;  // 0: a small random count
};

// python stays first: package_set gives the first package no dependencies, and the later ones may
// depend on it. A set smaller than the table takes just its beginning.
constexpr NamedPackage kKnownPackages[] = {
    {"python", false, 1200},
    {"python-dateutil", true, 0},
    {"pip", true, 0},
    {"setuptools", true, 0},
    {"wheel", true, 0},
    {"numpy", true, 400},
    {"pandas", true, 500},
    {"scipy", true, 600},
    {"gdal", true, 0},
    {"libgdal", false, 300},
    {"geopandas", true, 0},
    {"shapely", true, 0},
    {"pyproj", true, 0},
    {"proj", false, 0},
    {"geos", false, 0},
    {"rasterio", true, 0},
    {"fiona", true, 0},
    {"xarray", true, 0},
    {"netcdf4", true, 0},
    {"hdf5", false, 0},
    {"libnetcdf", false, 0},
    {"matplotlib-base", true, 0},
    {"scikit-learn", true, 0},
    {"openssl", false, 0},
    {"ca-certificates", false, 0},
    {"libzlib", false, 0},
    {"zstd", false, 0},
    {"libcurl", false, 0},
    {"libsqlite", false, 0},
    {"tk", false, 0},
    {"xz", false, 0},
    {"bzip2", false, 0},
    {"libffi", false, 0},
    {"ncurses", false, 0},
    {"readline", false, 0},
    {"libblas", false, 0},
    {"libcblas", false, 0},
    {"liblapack", false, 0},
    {"libopenblas", false, 0},
    {"pytz", true, 0},
    {"tzdata", false, 0},
    {"six", true, 0},
    {"packaging", true, 0},
    {"python_abi", false, 0},
    {"certifi", true, 0},
    {"click", true, 0},
    {"jinja2", true, 0},
    {"markupsafe", true, 0},
    {"pyyaml", true, 0},
    {"requests", true, 0},
    {"urllib3", true, 0},
    {"idna", true, 0},
    {"charset-normalizer", true, 0},
    {"libcxx", false, 0},
    {"libiconv", false, 0},
    {"libxml2", false, 0},
    {"libtiff", false, 0},
    {"libpng", false, 0},
    {"libjpeg-turbo", false, 0},
    {"freetype", false, 0},
};

// One drawn package. Its record, history lines and dist-info folder are all derived from these
// values, so name, version and build match across them.
struct Package {
  std::string name;
  std::string version;
  std::string build;
  bool python_package = false;
  int files = 0;
  std::vector<std::string> depends;
};

// Uses one draw per digit, so the length asked for also decides how far the shared generator moves
// on.
std::string hex(std::mt19937& random, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < digits; ++i) out += kDigits[random() % 16];
  return out;
}

// Takes the known packages in table order, then numbered ones: after the table's 60 entries come
// py-module-060, lib-component-061, lib-component-062, py-module-063. Dependencies point at
// packages already in the list, so the drawn ones form no cycle.
std::vector<Package> package_set(int count, int files, std::mt19937& random) {
  std::vector<Package> packages;
  for (int i = 0; i < count; ++i) {
    Package package;
    if (static_cast<std::size_t>(i) < std::size(kKnownPackages)) {
      const auto& known = kKnownPackages[i];
      package.name = std::string(known.name);
      package.python_package = known.python_package;
      package.files = known.files;
    } else {
      package.python_package = i % 3 == 0;
      package.name = fmt::format("{}{:03d}", package.python_package ? "py-module-" : "lib-component-", i);
    }
    // A count in the shape overrides the table for each package, python included. With 0 the
    // table's count stands, and a 0 there becomes a draw from 4 to 43.
    if (files > 0) package.files = files;
    if (package.files == 0) package.files = 4 + static_cast<int>(random() % 40);
    package.version = package.name == "python" ? "3.11.9" : fmt::format("{}.{}.{}", 1 + i % 5, i % 20, i % 7);
    package.build =
        package.python_package ? fmt::format("py311h{}_0", hex(random, 7)) : fmt::format("h{}_1", hex(random, 7));
    // The first package has nothing before it to depend on, and the modulo by the list's size
    // below would divide by zero.
    if (i > 0) {
      const int wanted = 2 + static_cast<int>(random() % 10);
      // Makes 2 to 11 dependencies, alternating a bare lower bound with a bounded range. The same
      // target may be drawn twice.
      for (int d = 0; d < wanted; ++d) {
        const auto& target = packages[random() % packages.size()];
        package.depends.push_back(d % 2 == 0 ? fmt::format("{} >={}", target.name, target.version)
                                             : fmt::format("{} >={},<{}.0a0", target.name, target.version, 9));
      }
      if (package.python_package) {
        package.depends.push_back("python >=3.11,<3.12.0a0");
        package.depends.push_back("python_abi 3.11.* *_cp311");
      }
      package.depends.push_back("__osx >=11.0");
    }
    // Added only after its dependencies are drawn, so a package can't pick itself and the
    // reference to the target isn't invalidated by the vector growing.
    packages.push_back(std::move(package));
  }
  return packages;
}

// Import packages and dist-info folders are spelled with underscores: scikit-learn at version
// 3.2.1 gets scikit_learn-3.2.1.dist-info.
std::string module_name(const Package& package) {
  std::string module = package.name;
  for (char& c : module) {
    if (c == '-') c = '_';
  }
  return module;
}

// These paths are only listed in the record, not created on disk, which keeps a large volume quick
// to generate. For a package that isn't a Python one every third path is a header: python's 1200
// files become 400 headers and 800 libraries.
std::vector<std::string> package_files(const Package& package) {
  std::vector<std::string> files;
  for (int j = 0; j < package.files; ++j) {
    if (package.python_package) {
      files.push_back(
          fmt::format("lib/python3.11/site-packages/{}/submodule_{}/part_{}.py", module_name(package), j % 7, j));
    } else if (j % 3 == 0) {
      files.push_back(fmt::format("include/{}/header_{}.h", package.name, j));
    } else {
      files.push_back(fmt::format("lib/lib{}.{}.dylib", package.name, j));
    }
  }
  return files;
}

// Appends the array without a trailing newline, so the caller can go on with a comma. The indent
// is that of the line holding the key; the elements go two spaces deeper. Nothing is escaped, so
// values must hold no quotes, backslashes or control characters.
void write_json_strings(std::string& out, const std::vector<std::string>& values, std::string_view indent) {
  if (values.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += fmt::format("{}  \"{}\"{}\n", indent, values[i], i + 1 < values.size() ? "," : "");
  }
  out += fmt::format("{}]", indent);
}

// Writes the JSON by hand, in the layout of a conda-meta record. About one package in ten names
// the other channel, and the URL at the end is built from the same channel and file name.
std::string package_record(const Package& package, std::mt19937& random) {
  const std::string channel = random() % 10 == 0 ? "https://repo.anaconda.com/pkgs/main/osx-arm64"
                                                 : "https://conda.anaconda.org/conda-forge/osx-arm64";
  const std::string file_name = fmt::format("{}-{}-{}.conda", package.name, package.version, package.build);
  const auto files = package_files(package);
  std::string out = "{\n";
  out += fmt::format("  \"build\": \"{}\",\n  \"build_number\": {},\n  \"channel\": \"{}\",\n", package.build,
                     random() % 4, channel);
  out += "  \"constrains\": [],\n  \"depends\": ";
  write_json_strings(out, package.depends, "  ");
  out += fmt::format(",\n  \"extracted_package_dir\": \"/opt/pkgs/{}-{}-{}\",\n  \"files\": ", package.name,
                     package.version, package.build);
  write_json_strings(out, files, "  ");
  out += fmt::format(",\n  \"fn\": \"{}\",\n  \"license\": \"BSD-3-Clause\",\n  \"md5\": \"{}\",\n", file_name,
                     hex(random, 32));
  out +=
      fmt::format("  \"name\": \"{}\",\n  \"package_tarball_full_path\": \"/opt/pkgs/{}\",\n", package.name, file_name);
  out += "  \"paths_data\": {\n    \"paths\": [";
  // Each file appears a second time here with its hash and size, so the file count largely decides
  // the record's size. The comma goes before each entry but the first, which keeps the list valid
  // when it is empty.
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += fmt::format(
        "{}\n      {{\n        \"_path\": \"{}\",\n        \"path_type\": \"hardlink\",\n        \"sha256\": \"{}\",\n"
        "        \"size_in_bytes\": {}\n      }}",
        i == 0 ? "" : ",", files[i], hex(random, 64), 200 + random() % 90000);
  }
  out += "\n    ],\n    \"paths_version\": 1\n  },\n";
  out += fmt::format("  \"requested_spec\": \"{}\",\n  \"sha256\": \"{}\",\n  \"size\": {},\n", package.name,
                     hex(random, 64), 10000 + random() % 5000000);
  out += fmt::format("  \"subdir\": \"osx-arm64\",\n  \"timestamp\": {},\n  \"url\": \"{}/{}\",\n",
                     1700000000000ULL + random() % 100000000, channel, file_name);
  out += fmt::format("  \"version\": \"{}\"\n}}\n", package.version);
  return out;
}

// The first revision installs the whole set. The later ones each remove and add back the same
// build, so replaying the history ends at the packages the records describe.
std::string history(const std::vector<Package>& packages, const fs::path& prefix) {
  std::string out = fmt::format(
      "==> 2024-03-01 10:00:00 <==\n# cmd: conda create -p {} python=3.11 numpy gdal\n"
      "# conda version: 24.1.2\n",
      prefix.string());
  for (const auto& package : packages) {
    out += fmt::format("+conda-forge/osx-arm64::{}-{}-{}\n", package.name, package.version, package.build);
  }
  // Belongs to the first revision, so it must come before the next header line.
  out += "# update specs: ['python=3.11', 'numpy', 'gdal']\n";
  // Walks back from the end of the set: with 300 packages it takes numbers 299, 298 and 297, dated
  // April to June. The size check keeps the index at 1 or above, so python is never reinstalled.
  for (std::size_t t = 1; t < 4 && t < packages.size(); ++t) {
    const auto& package = packages[packages.size() - t];
    out += fmt::format("==> 2024-0{}-15 09:30:00 <==\n# cmd: conda install {}\n# conda version: 24.1.2\n", t + 3,
                       package.name);
    out += fmt::format("-conda-forge/osx-arm64::{}-{}-{}\n", package.name, package.version, package.build);
    out += fmt::format("+conda-forge/osx-arm64::{}-{}-{}\n", package.name, package.version, package.build);
  }
  return out;
}

// The stream is a temporary, so the file is flushed and closed before the function returns. An
// existing file is replaced.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The blank line after the headers ends them; what follows is the description, there to give a
// reader of the headers a body to skip or read past.
std::string metadata(const std::string& name, const std::string& version) {
  std::string out =
      fmt::format("Metadata-Version: 2.1\nName: {}\nVersion: {}\nSummary: The {} package\n", name, version, name);
  out += "Home-page: https://example.org\nLicense: BSD-3-Clause\nRequires-Python: >=3.9\n\n";
  for (int i = 0; i < 8; ++i) out += "A paragraph of the long description, as a real package's README would give it.\n";
  return out;
}

// Writes one environment and adds its records, their bytes and its prefix to the volume. The index
// counts across all the roots, not within one.
void write_environment(const fs::path& prefix, const VolumeShape& shape, int index, std::mt19937& random,
                       GeneratedVolume& volume) {
  const auto packages = package_set(shape.packages, shape.files, random);
  const fs::path meta = prefix / "conda-meta";
  fs::create_directories(meta);
  for (const auto& package : packages) {
    const fs::path record = meta / fmt::format("{}-{}-{}.json", package.name, package.version, package.build);
    const std::string text = package_record(package, random);
    write_text(record, text);
    volume.record_files.push_back(record);
    volume.record_bytes += text.size();
  }
  write_text(meta / "history", history(packages, prefix));

  write_text(prefix / "bin" / "python3.11", "#!interpreter\n");
  std::error_code ec;
  // The targets are relative, so they resolve inside the same bin folder. The error code overload
  // keeps a failed link from throwing and ending the run.
  fs::create_symlink("python3.11", prefix / "bin" / "python", ec);
  fs::create_symlink("python3.11", prefix / "bin" / "python3", ec);

  const fs::path site = prefix / "lib" / "python3.11" / "site-packages";
  for (const auto& package : packages) {
    if (!package.python_package) continue;
    const fs::path dist = site / fmt::format("{}-{}.dist-info", module_name(package), package.version);
    write_text(dist / "METADATA", metadata(package.name, package.version));
    write_text(dist / "INSTALLER", "conda\n");
    write_text(dist / "RECORD", fmt::format("{}/__init__.py,,\n", module_name(package)));
    write_text(site / module_name(package) / "__init__.py", "\"\"\"Package.\"\"\"\n");
  }
  // Every third environment also holds a package marked as installed by pip, with no conda-meta
  // record. Of 100 environments that is 34, indexes 0 to 99 in steps of 3.
  if (index % 3 == 0) {
    const fs::path dist = site / "forge3d-0.6.2.dist-info";
    write_text(dist / "METADATA", metadata("forge3d", "0.6.2"));
    write_text(dist / "INSTALLER", "pip\n");
  }
  volume.prefixes.push_back(prefix);
}

// Folders the walk enters or skips without finding anything.
void write_scenery(const fs::path& mount) {
  // 96 folders of one file each, for the walk to spend time on.
  for (int z = 0; z < 8; ++z) {
    for (int x = 0; x < 12; ++x)
      write_text(mount / "work" / "data" / "tiles" / fmt::format("z{}", z) / fmt::format("x{}", x) / "tile.png", "png");
  }
  for (int i = 0; i < 40; ++i) write_text(mount / "work" / "notes" / fmt::format("note-{}.md", i), "# note\n");
  write_text(mount / "work" / "web" / "node_modules" / "left-pad" / "index.js", "module.exports = 0;\n");
  // These two look like environments but aren't added to the volume's prefixes. A scan that
  // reported them would fail the benchmark's comparison of its count with the prefixes.
  write_text(mount / ".Trashes" / "old" / "conda-meta" / "history", "");
  write_text(mount / "Users" / "someone" / "miniconda3" / "conda-meta" / "history", "");
}

// Pads the label to 27 characters after three spaces, so values line up in a column as in
// diskutil's own text.
std::string diskutil_fields(std::initializer_list<std::pair<const char*, std::string>> pairs) {
  std::string text;
  for (const auto& [label, value] : pairs) text += fmt::format("   {:<27}{}\n", label, value);
  return text;
}

}  // namespace

GeneratedVolume generate_conda_volume(const fs::path& mount, const VolumeShape& shape) {
  std::mt19937 random(shape.seed);
  GeneratedVolume volume;
  // Integer division rounds down, and the miniconda root takes what remains. With 100 environments
  // at 30 percent private, 30 go to the data root, 10 to mambaforge and 60 to miniconda. At 100
  // percent the minimum leaves mambaforge none, so the three counts still add up to the total.
  const int sandbox = shape.environments * shape.private_percent / 100;
  const int forge = std::min(shape.environments / 10, shape.environments - sandbox);
  const int miniconda = shape.environments - sandbox - forge;

  const fs::path miniconda_root = mount / "miniconda3";
  // The executables are written even when their root gets no environment of its own.
  write_text(miniconda_root / "bin" / "conda", "#!conda\n");
  write_text(miniconda_root / "condabin" / "conda", "#!conda\n");
  const fs::path data_root = mount / "Tessellar";
  write_text(data_root / "mamba" / "bin" / "micromamba", "#!micromamba\n");
  const fs::path forge_root = mount / "work" / "projects" / "mambaforge";

  int index = 0;
  for (int i = 0; i < miniconda; ++i, ++index) {
    // The first environment of a root is its base, and the others go under envs from number 01.
    // The data root differs in keeping its base in a folder named env.
    write_environment(i == 0 ? miniconda_root : miniconda_root / "envs" / fmt::format("env-{:02d}", i), shape, index,
                      random, volume);
  }
  for (int i = 0; i < sandbox; ++i, ++index) {
    write_environment(i == 0 ? data_root / "env" : data_root / "envs" / fmt::format("geo-{:02d}", i), shape, index,
                      random, volume);
  }
  for (int i = 0; i < forge; ++i, ++index) {
    write_environment(i == 0 ? forge_root : forge_root / "envs" / fmt::format("lab-{:02d}", i), shape, index, random,
                      volume);
  }
  write_scenery(mount);
  return volume;
}

// Answers a lookup step by step: the mount path gives disk9s1, that gives the whole disk disk9,
// and the physical list shows disk9 as external. The strings are captured by copy because the
// override outlives this call.
void answer_diskutil_for(const fs::path& mount, const std::string& name) {
  shell::platform::override_diskutil([mount, name](
                                         const std::vector<std::string>& args) -> error::Result<support::CapturedRun> {
    // A call without exactly two arguments becomes an empty query, matches nothing and gets the
    // failing answer at the end.
    const std::string query = args.size() == 2 ? args[0] + " " + args[1] : "";
    if (query == "info " + mount.string()) {
      return support::CapturedRun{0, diskutil_fields({{"Device Identifier:", "disk9s1"}, {"Volume Name:", name}}), ""};
    }
    if (query == "info disk9s1" || query == "info disk9") {
      return support::CapturedRun{0, diskutil_fields({{"Part of Whole:", "disk9"}}), ""};
    }
    if (query == "list physical") return support::CapturedRun{0, "/dev/disk9 (external, physical):\n", ""};
    return support::CapturedRun{1, "", "Could not find disk"};
  });
}

// Must run before anything that reads HOME or looks for volumes. The mount it returns doesn't
// exist yet; the first file written under it creates the folders. Removing the home directory is
// left to the caller.
VolumeHome prepare_volume_home(const std::string& name) {
  char home_template[] = "/tmp/tessellar-bench-XXXXXX";
  const fs::path home = mkdtemp(home_template);
  setenv("HOME", home.c_str(), 1);
  const fs::path volumes = home / "Volumes";
  shell::platform::override_volumes_root(volumes);
  answer_diskutil_for(volumes / name, name);
  return {home, volumes / name};
}

}  // namespace tessellar::bench
