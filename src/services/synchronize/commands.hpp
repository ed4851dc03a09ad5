#pragma once

// The bridge commands of the lab bundles.

#include "error/app_error.hpp"
#include "services/synchronize/fetch_config.hpp"

namespace tessellar::synchronize {

// The fetch as one blocking job.
error::Result<FetchLabConfigResult> fetch_lab_config_cmd(FetchLabConfigPayload payload);

}  // namespace tessellar::synchronize
