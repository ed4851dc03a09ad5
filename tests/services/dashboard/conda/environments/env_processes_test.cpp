/*
 * Feeds literal listing text to pids_in_process_listing, without starting a process, and checks
 * which ids come back. A line counts when a valid id is followed by exactly one of the given
 * executables, alone or with arguments.
 */
#include "services/dashboard/conda/environments/env_processes.hpp"

#include <gtest/gtest.h>

namespace tessellar::conda {
namespace {

TEST(EnvProcesses, ListingLinesMatchTheExecutableAloneOrWithArguments) {
  const std::string python = "/u/envs/a/bin/python3.11";
  struct Case {
    const char* line;
    std::vector<std::uint32_t> pids;
  };
  // The id must fit 32 bits: 4294967296 is 2^32, one too many, and the line is dropped rather than
  // wrapped to 0. A path that only begins like the executable, or appears as an argument of
  // another program, does not count.
  const Case cases[] = {
      {"   812 /u/envs/a/bin/python3.11 -m http.server", {812}},
      {"813 /u/envs/a/bin/python3.11", {813}},
      {"814 /u/envs/a/bin/python3.11\t-c pass", {814}},
      {"+815 /u/envs/a/bin/python3.11 x", {815}},
      {"816 /u/envs/a/bin/python3.11x", {}},
      {"817 /u/envs/a/bin/python3", {}},
      {"abc /u/envs/a/bin/python3.11", {}},
      {"-818 /u/envs/a/bin/python3.11", {}},
      {"4294967296 /u/envs/a/bin/python3.11", {}},
      {"819   /u/envs/a/bin/python3.11   ", {819}},
      {"/u/envs/a/bin/python3.11", {}},
      {"820 /usr/bin/env /u/envs/a/bin/python3.11", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pids_in_process_listing(c.line, {python}), c.pids) << c.line;
}

TEST(EnvProcesses, IdsAreSortedWithoutRepeatsAcrossExecutables) {
  // Id 900 occurs twice, and the lines mix CRLF, LF and an empty line; the result is still 7, 12,
  // 900 in numeric order.
  const std::string listing = "900 /e/bin/python3 a\r\n12 /e/bin/python\n900 /e/bin/python3 b\n\n  7 /e/bin/python x\n";
  EXPECT_EQ(pids_in_process_listing(listing, {"/e/bin/python", "/e/bin/python3"}),
            (std::vector<std::uint32_t>{7, 12, 900}));
  // With no executables to look for, no line can match.
  EXPECT_TRUE(pids_in_process_listing(listing, {}).empty());
}

}  // namespace
}  // namespace tessellar::conda
