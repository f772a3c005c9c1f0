#pragma once
// The days of the activity chart: the last N calendar days of the user's clock, oldest first,
// each with its count from the per-day statistics. The counts are keyed by the UTC date they
// were recorded on; they are looked up under the local date as they are, so a transcript made
// shortly after local midnight may show on the neighbouring day.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace talvix::activity {

struct Day {
  std::chrono::year_month_day date;
  std::string key;  // "YYYY-MM-DD"
  std::int64_t count = 0;

  bool operator==(const Day&) const = default;
};

// The local calendar date at `moment`, in the time zone the C library has loaded.
std::chrono::year_month_day local_date(std::chrono::system_clock::time_point moment);

// The `days` local days up to and including the one of `now`. Steps by calendar days, so a
// day of 23 or 25 hours neither skips nor repeats a date.
std::vector<Day> last_days(const std::map<std::string, std::int64_t>& daily_counts,
                           std::chrono::system_clock::time_point now, int days);

}  // namespace talvix::activity
