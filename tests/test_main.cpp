#include <gtest/gtest.h>

#include "services/dashboard/cuda/detect_gpu.hpp"
#include "support_lib/temp_home.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Death tests fork and exec again, so threads started before them stay harmless.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No test may touch the real user's folders.
  tessellar::testing::isolate_home_for_process();
  // Nor read this machine's graphics adapters: a test that scans names its fixture tree.
  tessellar::cuda::override_gpu_scan_roots(tessellar::cuda::GpuScanRoots{"/nonexistent", "/nonexistent", {}});
  const int result = RUN_ALL_TESTS();
  // A passing process leaves nothing in /tmp; a failing one keeps its HOME to look into.
  if (result == 0) tessellar::testing::remove_test_home();
  return result;
}
