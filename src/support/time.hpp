#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tessellar::support {

using SystemTime = std::chrono::system_clock::time_point;

// Whole seconds / milliseconds since 1970-01-01T00:00:00Z; 0 for a time before it.
std::uint64_t unix_seconds(SystemTime time);
std::uint64_t unix_millis(SystemTime time);
std::uint64_t unix_seconds_now();
std::uint64_t unix_millis_now();

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, whole seconds, the year padded to at least four digits;
// a time before 1970 gives "1970-01-01T00:00:00Z".
std::string format_iso8601_utc(SystemTime time);

}  // namespace tessellar::support
