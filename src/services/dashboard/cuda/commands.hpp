#pragma once

// The bridge commands of GPU information and PyTorch builds.

#include "error/app_error.hpp"
#include "services/dashboard/cuda/detect_gpu.hpp"

namespace tessellar::cuda {

// Scans the machine's GPUs on the worker pool ("GPU 扫描任务异常终止: {}" when the job dies).
// Works on Windows; macOS and Linux answer with `supported` false.
error::Result<GpuScanResult> scan_gpus_cmd();

}  // namespace tessellar::cuda
