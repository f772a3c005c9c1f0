#pragma once
// The shared libraries inside a Python wheel (a zip archive), copied out flat. NVIDIA publishes
// the CUDA libraries as wheels that keep them in nvidia/<package>/lib (bin on Windows); the rest
// of a wheel (headers, Python files, metadata) is of no use to the program.
// A wheel is untrusted input even when its checksum matched: a member whose name leads out of
// the archive's directory, a link, or a member that claims more than MAX_MEMBER_BYTES makes the
// whole wheel unacceptable.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "core/speech/gpu/gpu_runtime_cache.h"

namespace talvix::wheel_archive {

// Far above the largest CUDA library (under 1 GiB), far below what would fill a disk.
inline constexpr std::uint64_t MAX_MEMBER_BYTES = std::uint64_t{4} << 30;

// Copies every shared library of `system` in the wheel into `dest_dir` under its bare file name
// and returns those names. `wheel_name` names the wheel in messages. Throws std::runtime_error
// naming the wheel and the member at fault, DownloadCancelled when a stop was requested, and
// std::system_error when `dest_dir` cannot be written; what was copied until then stays.
std::vector<std::string> extract_libraries(const std::filesystem::path& wheel, const std::string& wheel_name,
                                           const std::filesystem::path& dest_dir, gpu_runtime_cache::System system,
                                           std::stop_token stop);

}  // namespace talvix::wheel_archive
