#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "services/dashboard/cuda/detect_gpu.hpp"
#include "support/step_supervisor.hpp"
#include "support_lib/temp_home.hpp"

int main(int argc, char** argv) {
  // The engine starts this program again as the supervisor of each task step.
  if (const auto status = tessellar::support::run_step_supervisor_if_asked(argc, argv)) return *status;
  testing::InitGoogleTest(&argc, argv);
  // Death tests fork and exec again, so threads started before them stay harmless.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No test may touch the real user's folders, nor see another test's: the process has a HOME of
  // its own for what runs between tests, and each test one more.
  tessellar::testing::isolate_home_for_process();
  const std::filesystem::path process_home = tessellar::testing::test_home();
  tessellar::testing::isolate_home_for_each_test();
  // Nor read this machine's graphics adapters: a test that scans names its fixture tree.
  tessellar::cuda::override_gpu_scan_roots(tessellar::cuda::GpuScanRoots{"/nonexistent", "/nonexistent", {}});
  const int result = RUN_ALL_TESTS();
  // A passing process leaves nothing in /tmp; a failing one keeps its HOMEs to look into.
  std::error_code ignored;
  if (result == 0) std::filesystem::remove_all(process_home, ignored);
  return result;
}
