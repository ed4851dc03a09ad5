/*
 * Builds simulated machines and compares the scan of their graphics cards, as compact JSON, with
 * the whole expected text. Each case of the first test is a function that may add cards, a kernel
 * module and an nvidia-smi to a fresh GpuFixture; scanned_json() then runs the scan, and gpu()
 * spells the records it should yield. The last test skips the scan and encodes hand-made records,
 * so a fault in the JSON form shows apart from one in detection.
 */
#include "services/dashboard/cuda/detect_gpu.hpp"

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "support/json_record.hpp"
#include "support/json_text.hpp"
#include "support/timings.hpp"
#include "support_lib/gpu_fixture.hpp"

namespace tessellar::cuda {
namespace {

using testing::GpuFixture;

const std::string kPciIds =
    "# a comment\n"
    "10de  NVIDIA Corporation\n"
    "\t2786  AD104 [GeForce RTX 4070]\n"
    "\t\t1043 8891  subsystem line\n"
    "8086  Intel Corporation\n"
    "\t46a6  Alder Lake-P GT2 [Iris Xe Graphics]\n";

// A failed scan is reported here and yields an empty text, so the caller's comparison fails too
// and the empty result is not dereferenced.
std::string scanned_json() {
  const auto scanned = scan_gpus();
  EXPECT_TRUE(scanned);
  return scanned ? support::dump_compact(support::to_json(*scanned)) : "";
}

// The version goes in as raw JSON: null is passed bare, while a version text must bring its own
// quotes. The name is not escaped either.
std::string gpu(const std::string& name, const std::string& vendor, bool discrete, bool ready,
                const std::string& version, bool cuda) {
  return R"({"name":")" + name + R"(","vendor":")" + vendor + R"(","discrete":)" + (discrete ? "true" : "false") +
         R"(,"driverReady":)" + (ready ? "true" : "false") + R"(,"driverVersion":)" + version + R"(,"cudaCapable":)" +
         (cuda ? "true" : "false") + "}";
}

TEST(GpuInformation, ScansTheKernelsCardsAndTheNvidiaDriver) {
  support::Timings timings;
  // Shortens the wait for nvidia-smi, so the hanging case ends well inside the 5 seconds checked
  // below.
  timings.nvidia_smi_limit = std::chrono::milliseconds(300);
  support::override_timings(timings);
  const std::string nvidia_named = "NVIDIA Corporation AD104 [GeForce RTX 4070]";
  const std::string intel_named = "Intel Corporation Alder Lake-P GT2 [Iris Xe Graphics]";
  const std::string intel = gpu(intel_named, "intel", false, false, "null", false);
  struct Case {
    const char* what;
    std::function<void(GpuFixture&)> machine;
    std::string expected;
  };
  const auto laptop = [](GpuFixture& f) {
    f.write_pci_ids(kPciIds);
    f.add_card("card1", "0x10de", "0x2786", "0000:01:00.0", "nvidia");
    // Added second but expected first in the answer, so the order of the result can't come from
    // the order of these calls.
    f.add_card("card0", "0x8086", "0x46a6", "0000:00:02.0", "i915");
    // Connectors and render nodes are no adapters.
    f.add_card("card0-eDP-1", "0x8086", "0x46a6", "0000:00:02.0", "i915");
    f.add_card("renderD128", "0x8086", "0x46a6", "0000:00:02.0", "i915");
  };
  // The laptop's NVIDIA card with its kernel module (or none) and nvidia-smi (or none).
  const auto laptop_with = [&](const char* module, const char* smi) {
    // Copies its captures, because the stored function runs in the loop below, after laptop_with
    // has returned.
    return [=](GpuFixture& f) {
      laptop(f);
      if (module != nullptr) f.load_nvidia_module(module);
      if (smi != nullptr) f.put_nvidia_smi(smi);
    };
  };
  // ready fills both driverReady and cudaCapable of the NVIDIA card. The version is separate,
  // since a loaded module still gives it when nvidia-smi is absent, fails or hangs.
  const auto laptop_answer = [&](bool ready, const std::string& version) {
    return R"({"supported":true,"gpus":[)" + intel + "," + gpu(nvidia_named, "nvidia", true, ready, version, ready) +
           "]}";
  };
  const Case cases[] = {
      {"no cards", [](GpuFixture&) {}, R"({"supported":true,"gpus":[]})"},
      {"driver ready", laptop_with("550.54.14", "ready"), laptop_answer(true, R"("550.54.14")")},
      {"nvidia-smi absent", laptop_with("535.104.05", nullptr), laptop_answer(false, R"("535.104.05")")},
      {"nvidia-smi failing", laptop_with("550.54.14", "failing"), laptop_answer(false, R"("550.54.14")")},
      {"nvidia-smi hanging", laptop_with("550.54.14", "hanging"), laptop_answer(false, R"("550.54.14")")},
      {"no kernel module", laptop_with(nullptr, "ready"), laptop_answer(false, "null")},
      {"no PCI id database, other makers",
       [](GpuFixture& f) {
         // Without the id database the name falls back to the driver and the bare ids: amdgpu with
         // 0x1002 and 0x73df gives "amdgpu 1002:73df".
         f.add_card("card0", "0x1002", "0x73df", "0000:03:00.0", "amdgpu");
         f.add_card("card1", "0x1af4", "0x1050", "0000:00:01.0", "virtio-pci");
       },
       R"({"supported":true,"gpus":[)" + gpu("amdgpu 1002:73df", "amd", true, false, "null", false) + "," +
           gpu("virtio-pci 1af4:1050", "unknown", false, false, "null", false) + "]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GpuFixture fixture;
    c.machine(fixture);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(scanned_json(), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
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
