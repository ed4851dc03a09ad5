#include "services/dashboard/cuda/detect_gpu.hpp"

#include <gtest/gtest.h>

#include "support/json_text.hpp"

namespace tessellar::cuda {
namespace {

TEST(GpuInformation, ThisPlatformReportsNoScanAndNoAdapters) {
  const auto scanned = scan_gpus();
  ASSERT_TRUE(scanned);
  EXPECT_EQ(support::dump_compact(support::to_json(*scanned)), R"({"supported":false,"gpus":[]})");
}

TEST(GpuInformation, AdapterRecordsEncodeAbsentVersionsAsNull) {
  const GpuScanResult result{true,
                             {{"Radeon", GpuVendor::Unknown, true, false, std::nullopt, false},
                              {"RTX 4070", GpuVendor::Nvidia, true, true, "551.23", true}}};
  EXPECT_EQ(support::dump_compact(support::to_json(result)),
            R"({"supported":true,"gpus":[{"name":"Radeon","vendor":"unknown","discrete":true,"driverReady":false,)"
            R"("driverVersion":null,"cudaCapable":false},{"name":"RTX 4070","vendor":"nvidia","discrete":true,)"
            R"("driverReady":true,"driverVersion":"551.23","cudaCapable":true}]})");
}

}  // namespace
}  // namespace tessellar::cuda
