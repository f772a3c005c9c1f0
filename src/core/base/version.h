#pragma once

namespace talvix {

inline constexpr const char* VERSION = "0.3.2";
// Replaced by the packaging step with a build identifier.
inline constexpr const char* BUILD = "dev";

}  // namespace talvix
