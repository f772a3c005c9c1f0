// faster-whisper's vocabulary files, as JSON and as text.
#include <stdexcept>

#include "core/ct2_vocabulary.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using talvix::ct2_vocabulary::Format;
  for (const Format format : {Format::Json, Format::Text}) {
    try {
      talvix::ct2_vocabulary::whisper_tokens(talvix::fuzz::text(data, size), format);
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
