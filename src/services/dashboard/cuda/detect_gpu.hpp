#pragma once

// The machine's graphics adapters, for judging whether a CUDA build of PyTorch could run. On
// Linux the scan reads the kernel's DRM devices and asks the NVIDIA driver; macOS answers that
// scanning is not supported, with no adapters.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "support/json_codec.hpp"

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

// Where the Linux scan reads the kernel's views and the PCI id database (the first that exists).
struct GpuScanRoots {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path procfs = "/proc";
  std::vector<std::filesystem::path> pci_id_databases = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
};

// Tests: scan these roots instead of the system's (none restores them).
void override_gpu_scan_roots(std::optional<GpuScanRoots> roots);

// Linux: the adapters under <sysfs>/class/drm/card*/device; `nvidia-smi` (found on PATH, ended
// after the timing's limit) says whether the NVIDIA driver is ready. Blocks while it runs.
// macOS: unsupported, no adapters. Never fails.
error::Result<GpuScanResult> scan_gpus();

}  // namespace tessellar::cuda

TESSELLAR_JSON_CODEC(tessellar::cuda::GpuInfo);
TESSELLAR_JSON_CODEC(tessellar::cuda::GpuScanResult);
