/*
 * Turns system clock readings into Unix milliseconds that are never negative; a fraction of a
 * millisecond is cut off, so 1.9996 s gives 1999.
 */
#include "db/unix_time.hpp"

namespace tessellar::db {

std::int64_t unix_ms(std::chrono::system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

std::int64_t unix_now_ms() { return unix_ms(std::chrono::system_clock::now()); }

}  // namespace tessellar::db
