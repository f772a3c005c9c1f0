#include "core/file_set_aside.h"

#include <string>

#include <fmt/format.h>

#include "core/local_timestamp.h"

namespace talvix::file_set_aside {

std::optional<std::filesystem::path> set_aside(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  const LocalTimestamp now = LocalTimestamp::now();
  const std::string stem = fmt::format("{}.unreadable-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", file.filename().string(),
                                       now.year, now.month, now.day, now.hour, now.minute, now.second);
  std::filesystem::path target = file.parent_path() / stem;
  for (int n = 2; std::filesystem::exists(target, error); ++n) {
    target = file.parent_path() / fmt::format("{}-{}", stem, n);
  }
  std::filesystem::rename(file, target);
  return target;
}

}  // namespace talvix::file_set_aside
