#include "core/base/utc_timestamp.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace talvix {

std::string utc_iso_timestamp(std::chrono::system_clock::time_point when) {
  const auto micros = std::chrono::time_point_cast<std::chrono::microseconds>(when);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(micros);
  const auto fraction = (micros - seconds).count();
  const std::string whole = fmt::format("{:%Y-%m-%dT%H:%M:%S}", seconds);
  return fraction == 0 ? whole + "+00:00" : fmt::format("{}.{:06d}+00:00", whole, fraction);
}

}  // namespace talvix
