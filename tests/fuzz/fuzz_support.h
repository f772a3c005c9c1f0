#pragma once
// What the fuzz targets share. Each target is one LLVMFuzzerTestOneInput that hands the input
// to one reader of the program and lets only that reader's documented error pass: any other
// exception, crash, leak or undefined behaviour is a finding.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace talvix::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A directory of this process's own (in memory where the system offers it), removed at exit.
const std::filesystem::path& scratch_dir();

// Points the per-user configuration and data directories into scratch_dir(), so that the
// program's own loaders read the files the target writes there.
void use_scratch_home();

// Replaces `path` with the input's bytes.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Turns off every logger made so far: the modules warn about each malformed file they meet,
// and writing those lines would take most of the fuzzer's time.
void quiet_logs();

}  // namespace talvix::fuzz
