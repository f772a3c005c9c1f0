#pragma once
// Whole-file replacement that a crash can never leave half written: the contents go to a
// temporary file in the same directory, are flushed to disk, and the temporary file is renamed
// over the target.
//
// A target that is a symbolic link (or a chain of them, as dotfile managers make) is written
// through: the link's final target is replaced in its own directory and the link stays. A
// dangling link gets its target created when the target's directory exists (the write fails,
// the link untouched, when it does not). A link whose final target exists but is no regular
// file (a device, a directory) is itself replaced by the file.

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
