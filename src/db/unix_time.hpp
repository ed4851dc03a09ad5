#pragma once

#include <chrono>
#include <cstdint>

namespace tessellar::db {

// Unix milliseconds of a clock reading: whole seconds × 1000 plus the sub-second part in whole
// milliseconds; a reading before 1970 gives 0.
std::int64_t unix_ms(std::chrono::system_clock::time_point when);

// unix_ms of the system clock now.
std::int64_t unix_now_ms();

}  // namespace tessellar::db
