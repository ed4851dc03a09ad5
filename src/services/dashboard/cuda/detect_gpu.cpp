#include "services/dashboard/cuda/detect_gpu.hpp"

namespace tessellar::cuda {

error::Result<GpuScanResult> scan_gpus() { return GpuScanResult{false, {}}; }

}  // namespace tessellar::cuda
