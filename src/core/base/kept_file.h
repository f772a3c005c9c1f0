#pragma once
// The files the program keeps in the user's directories (configuration, history, statistics,
// dictionary): how large each may grow, reading one within its cap, and setting aside a file
// that cannot be used instead of letting the next save replace what it held.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/base/json_io.h"

namespace talvix::kept_file {

// A configuration file is well under a kilobyte.
inline constexpr std::uintmax_t CONFIG_MAX_BYTES = 1 << 20;
// Ten years of 200 dictations a day, 40 words each, are 730000 entries: as the history writes
// them, 270 MB of English or 360 MB of German (umlauts escaped) when no entry limit is set.
// Kept to the default 10000 entries it stays near 4 MB (17 MB in Cyrillic, every letter
// escaped).
inline constexpr std::uintmax_t HISTORY_MAX_BYTES = std::uintmax_t{512} << 20;
// At most 365 days of counts and ten totals: some 11 kB.
inline constexpr std::uintmax_t STATS_MAX_BYTES = 1 << 20;
// 200000 corrections of two 100-byte phrases each take some 45 MB.
inline constexpr std::uintmax_t DICTIONARY_MAX_BYTES = std::uintmax_t{64} << 20;

// A kept file that could not be used. It has been set aside; the message says why, and where
// the file went (or why it could not be moved).
class Unusable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Renames `file` (whatever it is: a file, a link, a directory, a FIFO) to
// <name>.unreadable-<local time YYYYmmdd-HHMMSS> beside it, with -2, -3, ... added when that
// name is taken. Returns the new path; throws std::filesystem::filesystem_error when it cannot.
std::filesystem::path set_aside(const std::filesystem::path& file);

// set_aside, described for a warning: "set aside as <new path>", or why it could not be done.
std::string set_aside_for_warning(const std::filesystem::path& file);

// Sets `file` aside for `cause` and returns the Unusable to throw.
Unusable set_aside_as_unusable(const std::filesystem::path& file, const std::exception& cause);

// Reads and parses a kept file. One that is no regular file, or larger than `max_bytes`, is set
// aside and Unusable thrown; text that is not valid JSON throws as json_io::parse does and the
// file stays where it is, for the caller to decide.
json_io::Json read_json(const std::filesystem::path& file, std::uintmax_t max_bytes);

// Reads, parses and converts a kept file; `convert` throws on content it cannot use. Whatever
// fails, the file is set aside and Unusable thrown.
template <class Convert>
auto load(const std::filesystem::path& file, std::uintmax_t max_bytes, Convert&& convert)
    -> decltype(convert(json_io::Json())) {
  try {
    return convert(read_json(file, max_bytes));
  } catch (const Unusable&) {
    throw;
  } catch (const std::exception& e) {
    throw set_aside_as_unusable(file, e);
  }
}

}  // namespace talvix::kept_file
