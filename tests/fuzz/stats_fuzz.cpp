// stats.json as the program loads it at start: a damaged file costs the counts, never a crash.
#include <filesystem>

#include "core/base/paths.h"
#include "core/records/stats.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talvix::fuzz::use_scratch_home();
  std::filesystem::create_directories(talvix::paths::user_data_dir());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvix::fuzz::write_file(talvix::stats::stats_path(), talvix::fuzz::text(data, size));
  talvix::stats::load();
  talvix::fuzz::quiet_logs();
  return 0;
}
