// faster-whisper's model.bin through the importer, beside a valid vocabulary. Whatever the
// importer writes must pass the model check that guards whisper.cpp.
#include <cstdlib>
#include <fstream>

#include "core/speech/ct2_converter.h"
#include "core/speech/ct2_vocabulary.h"
#include "core/speech/whisper_model_file.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path& model_dir() {
  static const fs::path dir = [] {
    const fs::path made = talvix::fuzz::scratch_dir() / "model";
    fs::create_directories(made);
    std::ofstream vocabulary(made / "vocabulary.txt");
    for (std::size_t i = 0; i < talvix::ct2_vocabulary::ORDINARY_TOKENS; ++i) vocabulary << 't' << i << '\n';
    return made;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = model_dir();
  talvix::fuzz::write_file(dir / "model.bin", talvix::fuzz::text(data, size));
  const fs::path converted = dir / "converted.bin";
  using talvix::whisper_model_file::WeightFormat;
  for (const WeightFormat format : {WeightFormat::F16, WeightFormat::Q8_0}) {
    try {
      talvix::ct2_converter::convert(dir, converted, format);
    } catch (const std::runtime_error&) {
      continue;
    }
    talvix::whisper_model_file::inspect(converted);  // a DamagedModelFile here is a finding
  }
  talvix::fuzz::quiet_logs();
  return 0;
}
