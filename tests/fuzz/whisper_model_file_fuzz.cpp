// whisper.cpp model files as the model check reads them before whisper.cpp does.
#include <sstream>

#include "core/speech/whisper_model_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream model{std::string(talvix::fuzz::text(data, size))};
  try {
    talvix::whisper_model_file::inspect(model, "fuzz input");
  } catch (const talvix::whisper_model_file::DamagedModelFile&) {
  }
  return 0;
}
