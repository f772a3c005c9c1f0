/*
 * Turns a moment into a local calendar date and pairs that date and the ones before it with their
 * counts from the per-day statistics.
 */
#include "core/records/activity_days.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/local_timestamp.h"

namespace talvix::activity {

using namespace std::chrono;

year_month_day local_date(system_clock::time_point moment) {
  const LocalTimestamp local = LocalTimestamp::at(moment);
  return year{local.year} / month{static_cast<unsigned>(local.month)} / day{static_cast<unsigned>(local.day)};
}

std::vector<Day> last_days(const std::map<std::string, std::int64_t>& daily_counts, system_clock::time_point now,
                           int days) {
  const sys_days today{local_date(now)};
  std::vector<Day> result;
  // Without the max, a negative `days` would turn into a huge size here.
  result.reserve(static_cast<std::size_t>(std::max(days, 0)));
  // With days = 3 on 2024-03-01, `back` runs 2, 1, 0 and gives 02-28, 02-29, 03-01; zero days give
  // an empty list.
  for (int back = days - 1; back >= 0; --back) {
    const year_month_day date{today - std::chrono::days{back}};
    std::string key = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    const auto found = daily_counts.find(key);
    const std::int64_t count = found == daily_counts.end() ? 0 : found->second;
    result.push_back({date, std::move(key), count});
  }
  return result;
}

}  // namespace talvix::activity
