#pragma once

#include <chrono>
#include <string>

namespace talvix {

// UTC in ISO 8601 with microseconds and the offset, as 2026-03-01T09:15:42.123456+00:00; the
// fraction is left out when it is zero.
std::string utc_iso_timestamp(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace talvix
