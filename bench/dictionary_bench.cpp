// Cost of the word corrections, which every dictation pays between transcription and injection,
// and of keeping a large word list: loading it at start, saving it, importing it from CSV.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/text/dictionary.h"
#include "core/text/dictionary_csv.h"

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

// A word list as users import them: made-up words of 3 to 14 letters, one in eight a phrase of
// two, one in twenty with a letter outside ASCII.
class WordList {
 public:
  explicit WordList(int count) {
    std::mt19937 random(20241217);
    while (static_cast<int>(map.size()) < count) {
      std::string wrong = word(random);
      if (random() % 8 == 0) wrong += " " + word(random);
      map.set(wrong, "Right" + wrong);
    }
  }

  // `words` words, every sixth from the list.
  std::string transcript(int words) const {
    std::string text;
    for (int i = 0; i < words; ++i) {
      text += i % 6 == 0 ? map.entries()[static_cast<std::size_t>(i) * 3001 % map.size()].first : "spoken";
      text += i % 10 == 9 ? ". " : " ";
    }
    return text;
  }

  talvix::CorrectionMap map;

 private:
  static std::string word(std::mt19937& random) {
    std::string text;
    const int length = 3 + static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 26);
    if (random() % 20 == 0) text += "\xC3\xA9";  // é
    return text;
  }
};

constexpr int LARGE = 200000;

const WordList& large_list() {
  static const WordList list(LARGE);
  return list;
}

struct IsolatedDataHome {
  IsolatedDataHome() {
    dir = std::filesystem::temp_directory_path() / "talvix-bench-dictionary";
    std::filesystem::create_directories(dir);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
  ~IsolatedDataHome() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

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

// A 60-word transcript through the live map of 200,000 corrections, as the pipeline applies it.
void dictionary_apply_us_200000(benchmark::State& state) {
  const talvix::SharedCorrections live(large_list().map);
  const std::string text = large_list().transcript(60);
  benchmark::DoNotOptimize(talvix::dictionary::apply(text, live));  // the index, built once per change
  for (auto _ : state) benchmark::DoNotOptimize(talvix::dictionary::apply(text, live));
}
BENCHMARK(dictionary_apply_us_200000)->Unit(benchmark::kMicrosecond);

// The first transcript after the map changed, which indexes it.
void dictionary_index_ms_200000(benchmark::State& state) {
  const std::string text = large_list().transcript(60);
  for (auto _ : state) benchmark::DoNotOptimize(talvix::dictionary::apply(text, large_list().map));
}
BENCHMARK(dictionary_index_ms_200000)->Unit(benchmark::kMillisecond);

void dictionary_load_ms_200000(benchmark::State& state) {
  IsolatedDataHome home;
  talvix::dictionary::save(large_list().map);
  for (auto _ : state) {
    talvix::CorrectionMap loaded = talvix::dictionary::load();
    benchmark::DoNotOptimize(loaded);
    // Freeing it is no part of a start.
    state.PauseTiming();
    loaded = {};
    state.ResumeTiming();
  }
}
BENCHMARK(dictionary_load_ms_200000)->Unit(benchmark::kMillisecond);

void dictionary_save_ms_200000(benchmark::State& state) {
  IsolatedDataHome home;
  for (auto _ : state) talvix::dictionary::save(large_list().map);
}
BENCHMARK(dictionary_save_ms_200000)->Unit(benchmark::kMillisecond);

// Reading the word list from CSV, which the Dictionary tab does on a thread of its own.
void dictionary_csv_read_ms_200000(benchmark::State& state) {
  const std::string csv = talvix::dictionary_csv::to_csv(large_list().map);
  for (auto _ : state) benchmark::DoNotOptimize(talvix::dictionary_csv::from_csv(csv));
}
BENCHMARK(dictionary_csv_read_ms_200000)->Unit(benchmark::kMillisecond);

}  // namespace
