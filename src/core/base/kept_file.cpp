/*
 * Moves unusable kept files out of the way and words the reason for the user. set_aside does the
 * rename, set_aside_for_warning turns its outcome into text, and set_aside_as_unusable joins that
 * to the cause in an exception. read_json uses them for files that bounded_read refuses.
 */
#include "core/base/kept_file.h"

#include <string_view>

#include <fmt/format.h>

#include "core/base/bounded_read.h"
#include "core/base/local_timestamp.h"

namespace talvix::kept_file {
namespace {

// A parse error quotes what it last read, which for a large damaged file can be most of it.
std::string brief(std::string_view message) {
  constexpr std::size_t longest = 300;
  if (message.size() <= longest) return std::string(message);
  return std::string(message.substr(0, longest)) + "...";
}

}  // namespace

std::filesystem::path set_aside(const std::filesystem::path& file) {
  const LocalTimestamp now = LocalTimestamp::now();
  const std::string stem = fmt::format("{}.unreadable-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", file.filename().string(),
                                       now.year, now.month, now.day, now.hour, now.minute, now.second);
  std::filesystem::path target = file.parent_path() / stem;
  std::error_code error;
  // symlink_status: a dangling link holds its name too.
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, error)); ++n) {
    target = file.parent_path() / fmt::format("{}-{}", stem, n);
  }
  std::filesystem::rename(file, target);
  return target;
}

std::string set_aside_for_warning(const std::filesystem::path& file) {
  try {
    return "set aside as " + set_aside(file).string();
  } catch (const std::filesystem::filesystem_error& e) {
    return "could not be set aside: " + e.code().message();
  }
}

// Returns the exception instead of throwing it, so the caller's own throw ends its path visibly.
Unusable set_aside_as_unusable(const std::filesystem::path& file, const std::exception& cause) {
  return Unusable(brief(cause.what()) + " — " + set_aside_for_warning(file));
}

json_io::Json read_json(const std::filesystem::path& file, std::uintmax_t max_bytes) {
  try {
    return json_io::read_file(file, max_bytes);
  } catch (const bounded_read::Refused& refused) {
    throw set_aside_as_unusable(file, refused);
  }
}

}  // namespace talvix::kept_file
