#pragma once
// A data file the program could not read is renamed rather than left for the next save to
// replace, so that what it held can still be recovered by hand.

#include <filesystem>
#include <optional>

namespace talvix::file_set_aside {

// Renames `file` to "<name>.unreadable-YYYYMMDD-HHMMSS" beside it (with "-2", "-3"... when that
// name is taken) and returns the new path. No value when there is no such file; throws
// std::filesystem::filesystem_error when the rename fails.
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& file);

}  // namespace talvix::file_set_aside
