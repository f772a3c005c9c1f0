// dictionary.json as the program loads it, and the loaded corrections applied to a sentence.
#include <filesystem>

#include "core/base/paths.h"
#include "core/text/dictionary.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talvix::fuzz::use_scratch_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A file that fails to load is renamed beside itself; start each input from an empty folder.
  std::filesystem::remove_all(talvix::paths::user_data_dir());
  std::filesystem::create_directories(talvix::paths::user_data_dir());
  talvix::fuzz::write_file(talvix::dictionary::dictionary_path(), talvix::fuzz::text(data, size));
  const auto corrections = talvix::dictionary::load();
  talvix::dictionary::apply("Ship it on Friday, said the Émigré to the ÉMIGRÉ.", corrections);
  talvix::fuzz::quiet_logs();
  return 0;
}
