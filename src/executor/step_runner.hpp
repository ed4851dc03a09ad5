#pragma once

#include <cstdint>

#include "error/app_error.hpp"
#include "executor/cancel_channel.hpp"
#include "executor/engine.hpp"
#include "executor/events.hpp"

namespace tessellar::executor {

// Runs one step: starts the child under its supervisor in its own process group, streams its
// output until it exits, the cancel signal fires or the step's time limit passes, and judges the
// exit. Exit code 0 or the step's error (TaskCancelled / TaskTimeout carry the step's task id).
error::Result<std::int32_t> execute_step(const EventEmitter& emit, const EngineRequest& step,
                                         const CancelReceiver& cancel);

}  // namespace tessellar::executor
