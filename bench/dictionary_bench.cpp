// Cost of the word corrections, which every dictation pays between transcription and injection.

#include <benchmark/benchmark.h>

#include <string>

#include "core/dictionary.h"

namespace {

// `words` words of which every tenth is a wrong form from the map, some capitalised.
std::string transcript(int words) {
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i % 10 == 0) text += (i % 20 == 0 ? "Misheard" : "misheard") + std::to_string(i % 100);
    else text += "ordinary" + std::to_string(i % 37);
    text += i % 12 == 11 ? ". " : " ";
  }
  return text;
}

talvix::CorrectionMap corrections(int count) {
  talvix::CorrectionMap map;
  for (int i = 0; i < count; ++i) map.set("misheard" + std::to_string(i), "Corrected" + std::to_string(i));
  return map;
}

// 200-word transcript, 100 corrections.
void dictionary_apply_us(benchmark::State& state) {
  const std::string text = transcript(200);
  const talvix::CorrectionMap map = corrections(100);
  for (auto _ : state) benchmark::DoNotOptimize(talvix::dictionary::apply(text, map));
}
BENCHMARK(dictionary_apply_us)->Unit(benchmark::kMicrosecond);

// Hostile dictionary: 10,000 corrections plus a 10,000-character wrong form, 1,000-word transcript.
void dictionary_apply_hostile_ms(benchmark::State& state) {
  const std::string text = transcript(1000);
  talvix::CorrectionMap map = corrections(10000);
  map.set(std::string(10000, 'm'), "x");
  for (auto _ : state) benchmark::DoNotOptimize(talvix::dictionary::apply(text, map));
}
BENCHMARK(dictionary_apply_hostile_ms)->Unit(benchmark::kMillisecond);

}  // namespace
