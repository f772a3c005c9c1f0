/*
 * Converts between clock moments, calendar fields in local time and ISO 8601 text. parse_iso walks
 * the text with one position that digits and take move forward, and gives up at the first piece
 * that does not fit; parse_offset must then use up the rest. iso writes a form that parse_iso
 * accepts for the same fields.
 */
#include "core/base/local_timestamp.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

namespace talvix {
namespace {

// Reads exactly `count` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, int count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool take(std::string_view text, std::size_t& pos, char expected) {
  if (pos < text.size() && text[pos] == expected) {
    ++pos;
    return true;
  }
  return false;
}

// month must be 1 to 12, as it indexes the table. 2000 is a leap year by the 400 rule, 1900 is
// not.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// "Z", "±HH", "±HH:MM", "±HH:MM:SS" or "±HHMM"; the rest of the text must be exactly that
// (or nothing, leaving `offset` without a value).
bool parse_offset(std::string_view text, std::size_t pos, std::optional<int>& offset) {
  offset.reset();
  if (pos == text.size()) return true;
  if (text.substr(pos) == "Z") {
    offset = 0;
    return true;
  }
  const char sign = text[pos];
  if (sign != '+' && sign != '-') return false;
  ++pos;
  const auto hours = digits(text, pos, 2);
  if (!hours) return false;
  int minutes = 0;
  int seconds = 0;
  if (pos < text.size()) {
    // The first colon decides the form: seconds are read only after a colon form, so +05:30:15 is
    // accepted and +0530:15 fails the check for leftover text.
    const bool colon = take(text, pos, ':');
    const auto mm = digits(text, pos, 2);
    if (!mm) return false;
    minutes = *mm;
    if (colon && take(text, pos, ':')) {
      const auto ss = digits(text, pos, 2);
      if (!ss) return false;
      seconds = *ss;
    }
  }
  if (pos != text.size() || *hours > 23 || minutes > 59 || seconds > 59) return false;
  // +05:30 gives 5 * 3600 + 30 * 60 = 19800, and -03:30 gives -12600.
  const int total = *hours * 3600 + minutes * 60 + seconds;
  offset = sign == '-' ? -total : total;
  return true;
}

}  // namespace

LocalTimestamp LocalTimestamp::now() { return at(std::chrono::system_clock::now()); }

LocalTimestamp LocalTimestamp::at(std::chrono::system_clock::time_point moment) {
  const auto since_epoch = moment.time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  // Splits the count into whole seconds for the C library and the microseconds it has no field
  // for: 1500250 becomes 1 second and 500250.
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  // tm counts years from 1900 and months from 0. No UTC offset is filled in here.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
          static_cast<int>(micros % 1'000'000)};
}

std::optional<LocalTimestamp> LocalTimestamp::parse_iso(std::string_view text) {
  LocalTimestamp result;
  std::size_t pos = 0;
  const auto year = digits(text, pos, 4);
  if (!year || !take(text, pos, '-')) return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || !take(text, pos, '-')) return std::nullopt;
  const auto day = digits(text, pos, 2);
  // The order matters: the month is known to be in range before days_in_month uses it as an index.
  if (!day || *year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) {
    return std::nullopt;
  }
  result.year = *year;
  result.month = *month;
  result.day = *day;

  // A date alone is complete; the time fields keep their defaults. An offset straight after the
  // date is refused below.
  if (pos == text.size()) return result;
  if (take(text, pos, 'T') || take(text, pos, ' ')) {
    const auto hour = digits(text, pos, 2);
    if (!hour || *hour > 23) return std::nullopt;
    result.hour = *hour;
    // Minutes, seconds and fraction are each optional, but each needs the one before it, so 14 and
    // 14:05 are valid times.
    if (take(text, pos, ':')) {
      const auto minute = digits(text, pos, 2);
      if (!minute || *minute > 59) return std::nullopt;
      result.minute = *minute;
      if (take(text, pos, ':')) {
        const auto second = digits(text, pos, 2);
        if (!second || *second > 59) return std::nullopt;
        result.second = *second;
        if (take(text, pos, '.') || take(text, pos, ',')) {
          int fraction = 0;
          int count = 0;
          // Stopping at six digits also keeps the value well within an int.
          while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && count < 6) {
            fraction = fraction * 10 + (text[pos++] - '0');
            ++count;
          }
          if (count == 0) return std::nullopt;
          // Digits beyond microseconds are dropped.
          while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
          // Scales a short fraction to microseconds: .5 is read as 5 with count 1, and five more
          // zeros make 500000.
          for (int i = count; i < 6; ++i) fraction *= 10;
          result.microsecond = fraction;
        }
      }
    }
  } else {
    return std::nullopt;
  }
  // Also catches trailing text: anything after the time that is not a whole offset, even a space,
  // fails the parse.
  if (!parse_offset(text, pos, result.utc_offset_seconds)) return std::nullopt;
  return result;
}

std::string LocalTimestamp::iso() const {
  std::string text =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", year, month, day, hour, minute, second);
  if (microsecond != 0) text += fmt::format(".{:06d}", microsecond);
  if (utc_offset_seconds) {
    // The sign is written separately, so the division works on the magnitude: -12600 gives 12600,
    // hence 3 hours and 210 % 60 = 30 minutes, written -03:30. An offset of zero becomes +00:00,
    // not Z.
    const int total = std::abs(*utc_offset_seconds);
    text += fmt::format("{}{:02d}:{:02d}", *utc_offset_seconds < 0 ? '-' : '+', total / 3600, total / 60 % 60);
    if (total % 60 != 0) text += fmt::format(":{:02d}", total % 60);
  }
  return text;
}

std::string LocalTimestamp::time_of_day() const { return fmt::format("{:02d}:{:02d}", hour, minute); }

}  // namespace talvix
