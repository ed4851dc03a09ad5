#pragma once

#include <cstddef>
#include <functional>

#include "shell/config/app_context.hpp"

namespace tessellar::shell {

inline constexpr std::size_t kStartupThreadStack = 8 * 1024 * 1024;

// Runs `build` on a dedicated, named start-up thread with an 8 MiB stack and waits for it.
// A thread that cannot be created panics with "unable to create thread with 8MiB stack"; a
// build that fails writes one line on standard error and ends the process with status 101.
AppContext build_context_on_startup_thread(const std::function<AppContext()>& build);

}  // namespace tessellar::shell
