/*
 * Gives each fuzzing process one directory of its own, made at the first scratch_dir() call, and
 * points the XDG variables at it on request.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include <spdlog/spdlog.h>

namespace talvix::fuzz {
namespace {

namespace fs = std::filesystem;

struct ScratchDir {
  fs::path path;
  ScratchDir() {
    const fs::path shared_memory = "/dev/shm";
    const fs::path base = fs::is_directory(shared_memory) ? shared_memory : fs::temp_directory_path();
    // The process id keeps fuzzers running side by side out of each other's files.
    path = base / ("talvix-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~ScratchDir() {
    // With an error_code a failed removal is dropped; an exception leaving a destructor would end
    // the process.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

const fs::path& scratch_dir() {
  static const ScratchDir dir;
  return dir.path;
}

void use_scratch_home() {
  const fs::path& home = scratch_dir();
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    ::setenv(variable, home.c_str(), 1);
  }
  ::unsetenv("GROQ_API_KEY");
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void quiet_logs() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->set_level(spdlog::level::off); });
}

}  // namespace talvix::fuzz
