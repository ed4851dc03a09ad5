#include "support/time.hpp"

#include <gtest/gtest.h>

namespace tessellar::support {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

SystemTime at(milliseconds since_epoch) { return SystemTime(since_epoch); }

TEST(UnixTime, CountsWholeUnitsAndClampsBeforeTheEpoch) {
  EXPECT_EQ(unix_seconds(at(milliseconds(1'700'000'000'999))), 1'700'000'000u);
  EXPECT_EQ(unix_millis(at(milliseconds(1'700'000'000'999))), 1'700'000'000'999u);
  EXPECT_EQ(unix_seconds(at(milliseconds(-1))), 0u);
  EXPECT_EQ(unix_millis(at(milliseconds(-5000))), 0u);
  EXPECT_GT(unix_millis_now(), 1'600'000'000'000u);
}

TEST(Iso8601, FormatsUtcToTheSecond) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01T00:00:00Z"},
      {-86'400, "1970-01-01T00:00:00Z"},
      {951'782'400, "2000-02-29T00:00:00Z"},
      {1'709'251'199, "2024-02-29T23:59:59Z"},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(format_iso8601_utc(SystemTime(seconds(secs))), text) << secs;
  EXPECT_EQ(format_iso8601_utc(at(milliseconds(999))), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace tessellar::support
