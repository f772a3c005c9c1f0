/*
 * Checks that activity::last_days turns a moment and a number of days into that many consecutive
 * local dates, oldest first and ending with the local today. Moments are built in UTC and each
 * case sets its own zone, so one instant can be asked about from two places. The zone has to be in
 * force before last_days runs. Counts are looked up by the same date text that becomes a day's
 * key.
 */
#include "core/records/activity_days.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace talvix {
namespace {

using namespace std::chrono;
using testing::ScopedTimeZone;

system_clock::time_point utc(int y, unsigned m, unsigned d, int hour, int minute) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hour} + minutes{minute};
}

std::vector<std::string> keys(const std::vector<activity::Day>& days) {
  std::vector<std::string> result;
  for (const auto& day : days) result.push_back(day.key);
  return result;
}

struct Case {
  const char* what;
  const char* zone;
  system_clock::time_point now;
  int days;
  std::vector<std::string> expected;
};

TEST(ActivityDaysTest, TheLastDaysAreConsecutiveLocalDatesEndingToday) {
  // The cases around the clock changes catch stepping back in 24-hour steps. 22:30 UTC on 30 March
  // is 00:30 on the 31st in Berlin, and 24 hours earlier is 23:30 on the 29th, which would skip
  // the 30th. In October, 48 hours before 23:30 on the 27th is 00:30 on the 26th, which would give
  // the 26th twice.
  const Case cases[] = {
      {"into March of a common year", "Europe/Berlin", utc(2025, 3, 1, 10, 0), 3,
       {"2025-02-27", "2025-02-28", "2025-03-01"}},
      {"into March of a leap year", "Europe/Berlin", utc(2024, 3, 1, 10, 0), 3,
       {"2024-02-28", "2024-02-29", "2024-03-01"}},
      {"across the year's end", "UTC", utc(2026, 1, 1, 0, 0), 2, {"2025-12-31", "2026-01-01"}},
      {"local midnight passed, UTC still on the last of January", "Europe/Berlin", utc(2025, 1, 31, 23, 30), 2,
       {"2025-01-31", "2025-02-01"}},
      {"the same moment on a UTC clock", "UTC", utc(2025, 1, 31, 23, 30), 2, {"2025-01-30", "2025-01-31"}},
      {"just after the 23-hour day of March", "Europe/Berlin", utc(2025, 3, 30, 22, 30), 3,
       {"2025-03-29", "2025-03-30", "2025-03-31"}},
      {"late on the day after the 25-hour day of October", "Europe/Berlin", utc(2025, 10, 27, 22, 30), 3,
       {"2025-10-25", "2025-10-26", "2025-10-27"}},
      {"west of UTC, a day behind", "America/New_York", utc(2025, 11, 2, 3, 0), 2, {"2025-10-31", "2025-11-01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedTimeZone zone(c.zone);
    EXPECT_EQ(keys(activity::last_days({}, c.now, c.days)), c.expected);
  }
}

TEST(ActivityDaysTest, AYearOfDaysSpansBothChangesOfTheClockWithoutGapsOrRepeats) {
  const ScopedTimeZone zone("Europe/Berlin");
  // 22:00 UTC is 23:00 in Berlin, still 31 December, so 365 days of a common year reach back to
  // exactly 1 January.
  const auto days = activity::last_days({}, utc(2025, 12, 31, 22, 0), 365);
  ASSERT_EQ(days.size(), 365u);
  EXPECT_EQ(days.front().key, "2025-01-01");
  EXPECT_EQ(days.back().key, "2025-12-31");
  for (std::size_t i = 1; i < days.size(); ++i) {
    EXPECT_EQ(sys_days{days[i].date} - sys_days{days[i - 1].date}, std::chrono::days{1}) << days[i].key;
  }
}

TEST(ActivityDaysTest, EachDayTakesItsCountUnderItsOwnDateAndZeroWithoutOne) {
  const ScopedTimeZone zone("UTC");
  const std::map<std::string, std::int64_t> counts{
      {"2025-02-26", 9},  // the day before the range
      {"2025-02-28", 4},
      {"2025-03-01", 1},
  };
  // Three days ending on 1 March start on 27 February: the 26th has a count but falls outside, and
  // the 27th is inside without one.
  const auto days = activity::last_days(counts, utc(2025, 3, 1, 12, 0), 3);
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0], (activity::Day{year{2025} / 2 / 27, "2025-02-27", 0}));
  EXPECT_EQ(days[1], (activity::Day{year{2025} / 2 / 28, "2025-02-28", 4}));
  EXPECT_EQ(days[2], (activity::Day{year{2025} / 3 / 1, "2025-03-01", 1}));
}

}  // namespace
}  // namespace talvix
