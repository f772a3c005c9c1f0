#pragma once
// Whole-file replacement that a crash can never leave half written: the contents go to a
// temporary file in the same directory, are flushed to disk, and the temporary file is renamed
// over the target.

#include <filesystem>
#include <string_view>

namespace talvix::atomic_file {

// Throws std::system_error on failure; the target is then left as it was.
// The file ends with exactly `permissions` (POSIX bits; ignored on Windows).
void write(const std::filesystem::path& path, std::string_view contents, unsigned permissions = 0644);

}  // namespace talvix::atomic_file
