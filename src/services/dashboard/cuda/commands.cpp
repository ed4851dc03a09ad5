/*
 * Hands the blocking GPU scan to the worker pool and returns its outcome.
 */
#include "services/dashboard/cuda/commands.hpp"

#include "support/worker_pool.hpp"

namespace tessellar::cuda {

error::Result<GpuScanResult> scan_gpus_cmd() { return support::run_blocking_job("GPU 扫描任务异常终止", scan_gpus); }

}  // namespace tessellar::cuda
