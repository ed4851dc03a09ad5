#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "shell/config/app_context.hpp"

namespace tessellar::lib {

inline constexpr std::size_t kStartupThreadStack = 8 * 1024 * 1024;

// Builds the application context on a named start-up thread with an 8 MiB stack and waits for
// it. Nothing when the builder panicked (the crash hook has reported it). A thread that cannot be
// created is a panic.
std::optional<shell::AppContext> build_context_on_startup_thread(const std::function<shell::AppContext()>& build);

}  // namespace tessellar::lib
