/*
 * Converts system clock times to whole Unix seconds or milliseconds and to UTC text, with times
 * before 1970 held at the epoch throughout.
 */
#include "support/time.hpp"

#include <fmt/format.h>

namespace tessellar::support {
namespace {

template <class Unit>
std::uint64_t since_epoch(SystemTime time) {
  const auto count = std::chrono::floor<Unit>(time.time_since_epoch()).count();
  // A negative count cast to unsigned would wrap to a huge value, so it becomes 0.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

std::uint64_t unix_seconds(SystemTime time) { return since_epoch<std::chrono::seconds>(time); }
std::uint64_t unix_millis(SystemTime time) { return since_epoch<std::chrono::milliseconds>(time); }
std::uint64_t unix_seconds_now() { return unix_seconds(std::chrono::system_clock::now()); }
std::uint64_t unix_millis_now() { return unix_millis(std::chrono::system_clock::now()); }

std::string format_iso8601_utc(SystemTime time) {
  using namespace std::chrono;
  const sys_seconds seconds{std::chrono::seconds(static_cast<std::int64_t>(unix_seconds(time)))};
  // Splits off whole days, leaving the time of day: 86461 seconds are day 1 and 61 seconds,
  // printed as 1970-01-02T00:01:01Z.
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

}  // namespace tessellar::support
