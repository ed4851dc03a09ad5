#include "services/synchronize/commands.hpp"

#include "support/worker_pool.hpp"

namespace tessellar::synchronize {

error::Result<FetchLabConfigResult> fetch_lab_config_cmd(FetchLabConfigPayload payload) {
  return support::run_blocking_job("实验室同步包拉取任务异常终止", [payload = std::move(payload)]() mutable {
    return fetch_lab_config(std::move(payload));
  });
}

}  // namespace tessellar::synchronize
