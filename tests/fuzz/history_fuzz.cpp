// history.json as the transcript history loads it: a damaged file is set aside, never a crash.
#include <filesystem>

#include "core/records/history.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A file that fails to load is renamed beside itself; start each input from an empty folder.
  const std::filesystem::path dir = talvix::fuzz::scratch_dir() / "history";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  talvix::fuzz::write_file(dir / talvix::HistoryStore::FILE_NAME, talvix::fuzz::text(data, size));
  {
    talvix::HistoryStore store(dir, 50);  // the destructor waits for the load
  }
  talvix::fuzz::quiet_logs();
  return 0;
}
