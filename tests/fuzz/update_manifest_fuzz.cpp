// The update server's manifest. The update check treats every exception as "no update".
#include <exception>
#include <string>

#include "core/services/updater.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    talvix::updater::_read_manifest(std::string(talvix::fuzz::text(data, size)), "0.3.2");
  } catch (const std::exception&) {
  }
  talvix::fuzz::quiet_logs();
  return 0;
}
