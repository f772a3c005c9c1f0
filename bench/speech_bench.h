#pragma once
// What the speech benchmarks share: the assets (tests/speech/prepare_assets), our imported copies
// of the reference's models, faster-whisper as the reference in a child process, and a way to
// let one side go quiet before the other runs.

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/speech/transcriber.h"
#include "core/speech/whisper_model.h"

namespace talvix::speech_bench {

namespace fs = std::filesystem;

extern const fs::path ASSETS;
extern const fs::path REFERENCE_SCRIPT;  // bench/reference_transcriber.py

double median(std::vector<double> values);
double elapsed_ms(std::chrono::steady_clock::time_point since);

// The assets, prepared once, with the multilingual base model and the reference.
struct Setup {
  fs::path tiny_model_file;  // tiny.en, imported for whisper.cpp as the program would
  fs::path base_model_file;  // base, likewise
  std::string python;
  int threads;  // the reference's, fixed when it starts
  Setup();
};
const Setup& setup();

// A transcriber on a model file with the given settings, as the program would load it.
std::unique_ptr<Transcriber> transcriber_with(WhisperSettings settings);
// The same on ONNX Runtime, idle threads spinning or not (the program's choice: not); throws when
// this build has no ONNX Runtime.
std::unique_ptr<Transcriber> onnx_transcriber_with(const fs::path& model_file, bool spinning);

// faster-whisper in a child process: the same weights (a CTranslate2 model directory), int8 on the
// CPU, beam 5, English, no voice-activity filter.
class Reference {
 public:
  explicit Reference(const fs::path& model_dir);
  ~Reference();
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  double transcribe_ms(const fs::path& wav);  // one transcription, timed
  double encode_ms(const fs::path& wav);      // the encoder alone on the first 30 s window
  std::string text(const fs::path& wav);      // the transcript
  pid_t pid() const { return pid_; }

 private:
  std::string request(const std::string& line);

  pid_t pid_ = 0;
  FILE* requests_ = nullptr;
  FILE* answers_ = nullptr;
};

// Processor time (ms) a process has used so far, all its threads together.
double cpu_ms(pid_t pid);

// Waits until a process stops using the processor (thread pools may spin after answering, which
// would slow the other side's next run) and returns how long that took, within a bound.
double settle_ms(pid_t pid);

// Reports one of the figures that `figures` measures once for all, or why it could not be measured.
void report_figure(benchmark::State& state, const std::map<std::string, double>& (*figures)(), const std::string& name,
                   const char* unit);

}  // namespace talvix::speech_bench
