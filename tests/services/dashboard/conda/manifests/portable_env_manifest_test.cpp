/*
 * Pins the exact text that render_environment_yml_inner produces for a PortableEnvManifest. Each
 * expectation is the comment block built by header() followed by a body spelled out in full, so
 * one changed byte in either part fails a test. The first test renders two variants of geo1() as
 * whole documents. The second keeps the header inputs fixed and varies the channels, dependencies,
 * pip packages and pip flag through a table.
 */
#include "services/dashboard/conda/manifests/portable_env_manifest.hpp"

#include <gtest/gtest.h>

namespace tessellar::conda {
namespace {

// Only the platform and the selection vary, so a wording change in the renderer's header has to be
// repeated here. The text ends with an empty line, which is why callers append the body directly,
// starting at `name:`.
std::string header(std::string_view platform, std::string_view selection) {
  return "# This file may be used to create an environment using:\n"
         "#    $ conda create --name <env> --file <this file>\n"
         "#    $ micromamba create -n <env> -f <this file>\n"
         "#\n"
         "# generated-by: Tessellar export-format=2\n"
         "# source-platform: " +
         std::string(platform) +
         "\n"
         "# export-mode: portable (name=version, no builds, no prefix; whitelist pip only)\n"
         "# selection: " +
         std::string(selection) +
         "\n"
         "#\n"
         "# Cross-platform note: build strings and platform runtimes were stripped so\n"
         "# the target machine can re-resolve native libraries for its own OS/arch.\n"
         "\n";
}

// Returned by value, so a test can alter its own copy. gdal has an empty version on purpose: it
// covers the form without a pin.
PortableEnvManifest geo1() {
  return {
      .name = "geo1",
      .channels = {"conda-forge"},
      .dependencies = {{"python", "3.11"}, {"numpy", "1.26.4"}, {"gdal", ""}},
      .pip_dependencies = {{"foo", "1.0"}},
      .source_platform = "osx-64",
      .python_version = "3.11",
      .requested_only = false,
  };
}

// Conda entries join name and version with one `=`, pip entries with `==`, and an empty version
// drops the separator, so gdal stays `- gdal`. The `- pip` line appears although geo1() lists no
// such dependency, because foo needs it.
TEST(PortableEnvManifest, RendersTheWholeTextWithTheHeader) {
  EXPECT_EQ(render_environment_yml_inner(geo1(), true), header("osx-64", "all_soft_pins") +
                                                            "name: geo1\n"
                                                            "channels:\n"
                                                            "  - conda-forge\n"
                                                            "dependencies:\n"
                                                            "  - python=3.11\n"
                                                            "  - numpy=1.26.4\n"
                                                            "  - gdal\n"
                                                            "  - pip\n"
                                                            "  - pip:\n"
                                                            "    - foo==1.0\n");
  // Here requested_only turns the selection from all_soft_pins into requested_spec, and the false
  // flag removes both pip lines although the manifest still holds foo.
  auto requested = geo1();
  requested.requested_only = true;
  requested.source_platform = "osx-arm64";
  EXPECT_EQ(render_environment_yml_inner(requested, false), header("osx-arm64", "requested_spec") +
                                                                "name: geo1\n"
                                                                "channels:\n"
                                                                "  - conda-forge\n"
                                                                "dependencies:\n"
                                                                "  - python=3.11\n"
                                                                "  - numpy=1.26.4\n"
                                                                "  - gdal\n");
}

TEST(PortableEnvManifest, BodyFollowsTheListsAndThePipFlag) {
  struct Case {
    const char* what;
    std::vector<std::string> channels;
    std::vector<PortableDep> dependencies;
    std::vector<PortableDep> pip;
    bool include_pip;
    std::string body;
  };
  // Both section keys stay even when their lists are empty. The pip block needs the flag and at
  // least one pip package; its plain `- pip` line is left out when a dependency named exactly
  // `pip` already supplies it. The comparison respects case and the whole name, so `Pip` and
  // `pip3` do not count.
  const Case cases[] = {
      {"nothing at all", {}, {}, {}, true, "channels:\ndependencies:\n"},
      {"pip wanted but empty, even with pip named",
       {"defaults"},
       {{"pip", "23.0"}},
       {},
       true,
       "channels:\n  - defaults\ndependencies:\n  - pip=23.0\n"},
      {"pip only",
       {},
       {},
       {{"forge3d", "0.15.1"}, {"bare", ""}},
       true,
       "channels:\ndependencies:\n  - pip\n  - pip:\n    - forge3d==0.15.1\n    - bare\n"},
      {"a dependency named pip stands for the pip line",
       {},
       {{"pip", ""}},
       {{"x", "1"}},
       true,
       "channels:\ndependencies:\n  - pip\n  - pip:\n    - x==1\n"},
      {"Pip and pip3 are other names",
       {},
       {{"Pip", ""}, {"pip3", "1"}},
       {{"x", "1"}},
       true,
       "channels:\ndependencies:\n  - Pip\n  - pip3=1\n  - pip\n  - pip:\n    - x==1\n"},
      {"pip not wanted", {}, {{"numpy", "1"}}, {{"x", "1"}}, false, "channels:\ndependencies:\n  - numpy=1\n"},
      {"odd values unquoted",
       {"a: b", "#c"},
       {{"n'1 \"q\"", "1:2 #3"}},
       {},
       true,
       "channels:\n  - a: b\n  - #c\ndependencies:\n  - n'1 \"q\"=1:2 #3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The name holds a colon and a hash, so each row also checks that it is copied without
    // quoting.
    const PortableEnvManifest manifest{
        .name = "x: #y",
        .channels = c.channels,
        .dependencies = c.dependencies,
        .pip_dependencies = c.pip,
        .source_platform = "linux-64",
        .python_version = "",
        .requested_only = false,
    };
    EXPECT_EQ(render_environment_yml_inner(manifest, c.include_pip),
              header("linux-64", "all_soft_pins") + "name: x: #y\n" + c.body);
  }
}

}  // namespace
}  // namespace tessellar::conda
