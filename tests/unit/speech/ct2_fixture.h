#pragma once
// A small CTranslate2 Whisper model written by the tests themselves: one encoder and one
// decoder layer, 64 wide, with the real vocabulary size, so the importer and whisper.cpp's
// loader see the real layout without the real weights.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace talvix::testing {

struct Ct2ModelSpec {
  bool int8 = false;          // int8 weights with row scales, float32 for the rest; else float16
  bool multilingual = false;  // 51865 tokens; else English-only (51864)
  int n_mels = 80;
  bool vocabulary_json = true;  // vocabulary.json; else vocabulary.txt
};

inline constexpr int FIXTURE_WIDTH = 64;

// The values the fixture stores for a variable (row-major), before any quantisation.
std::vector<float> fixture_values(const std::string& variable, std::uint64_t count);

// Writes model.bin, config.json and the vocabulary into `dir`.
void write_ct2_model(const std::filesystem::path& dir, const Ct2ModelSpec& spec);

// The bytes of a small, loadable whisper.cpp model file (q8_0), made once per test program.
const std::string& small_whisper_model_bytes();

}  // namespace talvix::testing
