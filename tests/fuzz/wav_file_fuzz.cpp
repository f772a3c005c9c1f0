// WAV files as talvix-transcribe reads them.
#include "core/audio/wav_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    // Only UnsupportedWav is caught, so a plain std::runtime_error from the decoder still counts
    // as a finding.
    talvix::wav_file::decode_16k_mono(talvix::fuzz::text(data, size), "fuzz input");
  } catch (const talvix::wav_file::UnsupportedWav&) {
  }
  return 0;
}
