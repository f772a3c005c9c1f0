// How many words each side gets wrong over bench/speech/sentences.tsv (sentences of 3-12 s,
// several espeak-ng voices and speeds), with tiny.en and with base: ours on ONNX Runtime (the
// program's engine), on whisper.cpp with the encoder window fitted to the recording and with the
// whole 30 s window (its setting in the program), and the reference's. The word error rate is the word-level edit distance to the sentence over its
// words, after lower-casing, dropping punctuation and spelling numbers out; an "overlong" run gave
// more than the sentence's words by a fifth and two, the sign of a repeated or invented phrase.
// Each sentence runs once per side; the times are medians per sentence.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/audio/wav_file.h"
#include "core/speech/openmp_wait.h"
#include "speech_bench.h"
#include "test_support.h"

namespace {

using namespace talvix::speech_bench;

const fs::path SENTENCE_LIST = fs::path(TALVIX_SOURCE_DIR) / "bench" / "speech" / "sentences.tsv";

std::vector<std::string> words_of(const std::string& text) {
  static const std::map<std::string, std::string> spelled = {
      {"0", "zero"}, {"1", "one"},   {"2", "two"},   {"3", "three"},     {"4", "four"},     {"5", "five"},
      {"6", "six"},  {"7", "seven"}, {"8", "eight"}, {"9", "nine"},      {"10", "ten"},     {"neighbours", "neighbors"},
      {"harbour", "harbor"}, {"cancelled", "canceled"}};
  std::string cleaned;
  for (const unsigned char c : text) cleaned += std::isalnum(c) || c == '\'' ? static_cast<char>(std::tolower(c)) : ' ';
  std::istringstream stream(cleaned);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) {
    const auto found = spelled.find(word);
    words.push_back(found == spelled.end() ? word : found->second);
  }
  return words;
}

struct Sentence {
  fs::path wav;
  std::vector<std::string> words;
};

std::vector<Sentence> sentences() {
  const fs::path dir = ASSETS / "sentences";
  const std::string speak = (fs::path(TALVIX_SOURCE_DIR) / "bench" / "speech" / "speak_sentences").string();
  if (std::system((speak + " '" + SENTENCE_LIST.string() + "' '" + dir.string() + "' >&2").c_str()) != 0) {
    throw std::runtime_error("speaking the sentences failed");
  }
  std::vector<Sentence> result;
  for (int n = 1;; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d", n);
    std::ifstream text(dir / (std::string(name) + ".txt"));
    if (!text) break;
    std::string line;
    std::getline(text, line);
    result.push_back({dir / (std::string(name) + ".wav"), words_of(line)});
  }
  return result;
}

struct Tally {
  size_t errors = 0, words = 0, overlong = 0;
  std::vector<double> ms;

  void add(const Sentence& sentence, const std::string& transcript, double elapsed) {
    const auto heard = words_of(transcript);
    errors += talvix::testing::edits(sentence.words, heard);
    words += sentence.words.size();
    overlong += heard.size() > sentence.words.size() * 6 / 5 + 2;
    ms.push_back(elapsed);
  }
};

const std::map<std::string, double>& figures() {
  static const std::map<std::string, double> result = [] {
    const auto set = sentences();
    const pid_t self = ::getpid();
    std::map<std::string, double> out;
    for (const auto& [model, file, reference_dir] : {std::tuple{"tiny", setup().tiny_model_file, ASSETS / "tiny.en-ct2"},
                                                     std::tuple{"base", setup().base_model_file, ASSETS / "base-ct2"}}) {
      std::map<std::string, std::unique_ptr<talvix::Transcriber>> ours;
      ours["onnx"] = onnx_transcriber_with(file, false);
      ours["fitted"] = transcriber_with({.model_file = file, .fit_encoder_window = true});
      ours["whole"] = transcriber_with({.model_file = file});
      Reference reference(reference_dir);
      std::map<std::string, Tally> tallies;
      for (const auto& sentence : set) {
        const auto audio = talvix::wav_file::read_16k_mono(sentence.wav);
        for (auto& [variant, transcriber] : ours) {
          const auto start = std::chrono::steady_clock::now();
          const std::string text = transcriber->transcribe(audio, "en");
          tallies[variant].add(sentence, text, elapsed_ms(start));
          settle_ms(self);
        }
        const auto start = std::chrono::steady_clock::now();
        const std::string text = reference.text(sentence.wav);
        tallies["reference"].add(sentence, text, elapsed_ms(start));
        settle_ms(reference.pid());
      }
      for (const auto& [variant, tally] : tallies) {
        const std::string suffix = std::string(model) + "_" + variant;
        out["wer_percent_" + suffix] = 100.0 * static_cast<double>(tally.errors) / static_cast<double>(tally.words);
        out["overlong_runs_" + suffix] = static_cast<double>(tally.overlong);
        out["sentence_ms_" + suffix] = median(tally.ms);
      }
    }
    return out;
  }();
  return result;
}


void register_figures() {
  for (const std::string model : {"tiny", "base"}) {
    for (const std::string variant : {"onnx", "fitted", "whole", "reference"}) {
      const std::string suffix = model + "_" + variant;
      for (const auto& [name, unit] : {std::pair{"wer_percent_" + suffix, "%"}, std::pair{"overlong_runs_" + suffix, "runs"},
                                       std::pair{"sentence_ms_" + suffix, "ms"}}) {
        if (variant == "reference" && name.starts_with("overlong")) continue;
        benchmark::RegisterBenchmark(name.c_str(), [name, unit](benchmark::State& state) { report_figure(state, figures, name, unit); })->Iterations(1);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  talvix::openmp_wait::adopt(argv);
  register_figures();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
