/*
 * Checks that the parallel loop calls its function once per index, still runs the other indices
 * when one throws, and then rethrows that exception to the caller.
 */
#include "support/parallel.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace tessellar::support {
namespace {

TEST(Parallel, EveryIndexOnceAndTheFirstFailureRethrown) {
  // The counters are atomic because calls may overlap on several threads.
  std::vector<std::atomic<int>> seen(1000);
  parallel_for_each_index(seen.size(), [&](std::size_t i) { ++seen[i]; });
  for (const auto& count : seen) EXPECT_EQ(count.load(), 1);

  std::atomic<int> done{0};
  EXPECT_THROW(parallel_for_each_index(50,
                                       [&](std::size_t i) {
                                         if (i == 7) throw std::runtime_error("seven");
                                         ++done;
                                       }),
               std::runtime_error);
  EXPECT_EQ(done.load(), 49) << "the other pieces still run";
  parallel_for_each_index(0, [](std::size_t) { FAIL(); });
}

}  // namespace
}  // namespace tessellar::support
