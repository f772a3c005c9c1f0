#pragma once
// Whole-file replacement that a crash can never leave half written: the contents go to a
// temporary file in the same directory, are flushed to disk, and the temporary file is renamed
// over the target.

#include <filesystem>
#include <functional>
#include <string_view>

namespace talvix::atomic_file {

// Throws std::system_error on failure; the target is then left as it was.
// The file ends with exactly `permissions` (POSIX bits; ignored on Windows).
void write(const std::filesystem::path& path, std::string_view contents, unsigned permissions = 0644);

// For contents too large to hold in memory: `produce` hands the contents piece by piece to
// the function it is given. Whatever `produce` throws leaves the target as it was and is
// passed on.
using Append = std::function<void(std::string_view piece)>;
void write_streamed(const std::filesystem::path& path, const std::function<void(const Append&)>& produce,
                    unsigned permissions = 0644);

}  // namespace talvix::atomic_file
