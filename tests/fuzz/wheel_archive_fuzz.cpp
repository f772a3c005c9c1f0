// Wheels (zip archives) as the CUDA installer opens them after their checksum matched.
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/speech/gpu/wheel_archive.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const fs::path wheel = talvix::fuzz::scratch_dir() / "package.whl";
  const fs::path libraries = talvix::fuzz::scratch_dir() / "libraries";
  // Libraries from the previous input must not stay behind; the wheel needs no removal, as
  // write_file() truncates it. On the first input there is no folder yet, which remove_all()
  // accepts.
  fs::remove_all(libraries);
  fs::create_directories(libraries);
  talvix::fuzz::write_file(wheel, talvix::fuzz::text(data, size));
  try {
    talvix::wheel_archive::extract_libraries(wheel, "package.whl", libraries, talvix::gpu_runtime_cache::System::Linux, {});
  } catch (const std::runtime_error&) {
  }
  return 0;
}
