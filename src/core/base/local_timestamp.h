#pragma once
// A wall-clock date and time as the user's clock showed it: no time zone unless one was read
// from a file (then it is kept and written back), microsecond resolution, ISO 8601 text.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace talvix {

struct LocalTimestamp {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  std::optional<int> utc_offset_seconds;  // only for times read with an offset

  // The current local time.
  static LocalTimestamp now();
  // The local time at `moment`.
  static LocalTimestamp at(std::chrono::system_clock::time_point moment);

  // "YYYY-MM-DD", optionally followed by 'T' or ' ' and "HH[:MM[:SS[.fff…]]]" (digits beyond
  // microseconds dropped) and "Z" or "±HH[:MM[:SS]]" / "±HHMM"; no value when the text is not
  // such a date or names an impossible one.
  static std::optional<LocalTimestamp> parse_iso(std::string_view text);

  // "YYYY-MM-DDTHH:MM:SS", then ".ffffff" only when the microseconds are not zero, then the
  // offset as "±HH:MM" (":SS" when it has seconds) when there is one.
  std::string iso() const;

  // "HH:MM".
  std::string time_of_day() const;

  bool operator==(const LocalTimestamp&) const = default;
};

}  // namespace talvix
