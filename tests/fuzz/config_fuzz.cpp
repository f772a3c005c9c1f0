// config.json as the program loads it at start: a damaged file costs defaults, never a crash.
#include "core/base/paths.h"
#include "core/records/config.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talvix::fuzz::use_scratch_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvix::fuzz::write_file(talvix::config::_config_path(), talvix::fuzz::text(data, size));
  talvix::config::load();
  talvix::fuzz::quiet_logs();
  return 0;
}
