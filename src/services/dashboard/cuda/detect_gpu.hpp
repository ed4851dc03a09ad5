#pragma once

// The machine's graphics adapters, for judging whether a CUDA build of PyTorch could run. The
// records serve every platform; the scan works on Windows only, and macOS and Linux answer
// that scanning is not supported, with no adapters.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "support/json_record.hpp"

namespace tessellar::cuda {

enum class GpuVendor { Nvidia, Amd, Intel, Unknown };

// One adapter.
struct GpuInfo {
  std::string name;
  GpuVendor vendor = GpuVendor::Unknown;
  bool discrete = false;      // judged, not measured
  bool driver_ready = false;  // an NVIDIA adapter whose driver is usable
  std::optional<std::string> driver_version;
  bool cuda_capable = false;  // NVIDIA with the driver ready
};

struct GpuScanResult {
  bool supported = false;
  std::vector<GpuInfo> gpus;
};

// Looks at no hardware on this platform: unsupported, no adapters. Never fails here.
error::Result<GpuScanResult> scan_gpus();

}  // namespace tessellar::cuda

template <>
struct tessellar::support::JsonEnum<tessellar::cuda::GpuVendor> {
  static constexpr std::string_view name = "GpuVendor";
  static constexpr std::array values{
      std::pair{tessellar::cuda::GpuVendor::Nvidia, std::string_view("nvidia")},
      std::pair{tessellar::cuda::GpuVendor::Amd, std::string_view("amd")},
      std::pair{tessellar::cuda::GpuVendor::Intel, std::string_view("intel")},
      std::pair{tessellar::cuda::GpuVendor::Unknown, std::string_view("unknown")},
  };
};

template <>
struct tessellar::support::JsonRecord<tessellar::cuda::GpuInfo> {
  using R = tessellar::cuda::GpuInfo;
  static constexpr std::string_view name = "GpuInfo";
  static constexpr auto fields = std::tuple{
      field("name", &R::name),
      field("vendor", &R::vendor),
      field("discrete", &R::discrete),
      field("driverReady", &R::driver_ready),
      field("driverVersion", &R::driver_version),
      field("cudaCapable", &R::cuda_capable),
  };
};

template <>
struct tessellar::support::JsonRecord<tessellar::cuda::GpuScanResult> {
  using R = tessellar::cuda::GpuScanResult;
  static constexpr std::string_view name = "GpuScanResult";
  static constexpr auto fields = std::tuple{
      field("supported", &R::supported),
      field("gpus", &R::gpus),
  };
};
