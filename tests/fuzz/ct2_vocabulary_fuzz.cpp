// faster-whisper's vocabulary files: the input whole as vocabulary.json, and each of its lines
// as a token of vocabulary.txt (a real file has tens of thousands, more than an input holds).
#include <stdexcept>
#include <string>

#include "core/speech/ct2_vocabulary.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = talvix::fuzz::text(data, size);
  try {
    talvix::ct2_vocabulary::whisper_tokens(input, talvix::ct2_vocabulary::Format::Json);
  } catch (const std::runtime_error&) {
  }
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    talvix::ct2_vocabulary::whisper_token(std::string(input.substr(0, end)));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  return 0;
}
