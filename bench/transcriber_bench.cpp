// Speed and memory of transcription with tiny.en (and the 5 s clip with base), against
// faster-whisper on the same weights, the same clips (espeak-ng speech, 5 s and 20 s), beam 5, no
// voice-activity filter, a thread per core. The plain figures are the program's engine (ONNX
// Runtime), *_whisper_cpp the other engine, *_reference faster-whisper; their runs alternate, in
// one process each, after one warm-up run each, each side only once the others have gone quiet.
// *_loaded runs beside one busy loop, *_contended beside another whisper.cpp transcription in a
// loop, both at normal priority. *_spin_on is ONNX Runtime with idle threads that spin before
// they sleep; *_flash_off and *_one_thread measure whisper.cpp's settings for the CPU.
// encode_ms_30s and its kin time the encoder alone on one 30 s window (the 5 s clip padded, as
// every runtime pads it): the share of a short clip that no decoding setting changes.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <whisper.h>

#include "core/audio/wav_file.h"
#include "core/speech/ggml_runtime.h"
#include "core/speech/openmp_wait.h"
#include "core/speech/whisper_model.h"
#include "speech_bench.h"
#ifdef TALVIX_HAVE_ONNXRUNTIME
#include "core/speech/decoding/log_mel.h"
#include "core/speech/onnx/onnx_network.h"
#endif

extern char** environ;  // the load's environment is ours, less the OpenMP settings

namespace {

using talvix::WhisperSettings;
using namespace talvix::speech_bench;

constexpr int ROUNDS = 5;

// Another program keeping the processor busy at normal priority, in its own process group, ended
// with its children when the benchmark no longer needs it; `timeout` bounds it should the
// benchmark itself die. It gets none of the OpenMP settings this process may run with.
class Load {
 public:
  explicit Load(const std::string& shell_command) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
      const std::string text = *variable;
      if (!text.starts_with("OMP_") && !text.starts_with("GOMP_")) variables.push_back(text);
    }
    std::vector<char*> env;
    for (auto& text : variables) env.push_back(text.data());
    env.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const char* argv[] = {"timeout", "900", "sh", "-c", shell_command.c_str(), nullptr};
    if (posix_spawnp(&pid_, argv[0], nullptr, &attributes, const_cast<char**>(argv), env.data()) != 0) {
      throw std::runtime_error("cannot start the load: " + shell_command);
    }
    posix_spawnattr_destroy(&attributes);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // let it load and reach its steady state
  }
  ~Load() {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

 private:
  pid_t pid_ = 0;
};

std::unique_ptr<Load> start_load(const std::string& condition) {
  if (condition == "_loaded") return std::make_unique<Load>("while :; do :; done");
  if (condition == "_contended") {
    return std::make_unique<Load>(std::string("while :; do '") + TALVIX_TRANSCRIBE + "' --engine whisper.cpp --model '" +
                                  setup().tiny_model_file.string() + "' --no-vad '" + (ASSETS / "clip20.wav").string() + "' >/dev/null 2>&1; done");
  }
  return nullptr;
}

// whisper.cpp's encoder on its own, with the settings the program uses.
class Encoder {
 public:
  Encoder() {
    talvix::ggml_runtime::load_backends();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = WhisperSettings{}.flash_attention;
    context_ = whisper_init_from_file_with_params(setup().tiny_model_file.c_str(), params);
    if (!context_) throw std::runtime_error("whisper.cpp could not load " + setup().tiny_model_file.string());
  }
  ~Encoder() { whisper_free(context_); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  double encode_ms(const std::vector<float>& audio) {
    if (whisper_pcm_to_mel(context_, audio.data(), static_cast<int>(audio.size()), setup().threads) != 0) {
      throw std::runtime_error("whisper.cpp could not compute the spectrogram");
    }
    const auto start = std::chrono::steady_clock::now();
    if (whisper_encode(context_, 0, setup().threads) != 0) throw std::runtime_error("whisper.cpp could not encode");
    return elapsed_ms(start);
  }

 private:
  whisper_context* context_ = nullptr;
};

#ifdef TALVIX_HAVE_ONNXRUNTIME
// The ONNX Runtime network's encoder on its own, on the features the engine computes.
class OnnxEncoder {
 public:
  OnnxEncoder() : network_(setup().tiny_model_file) {}
  double encode_ms(const std::vector<float>& audio) {
    const auto features = talvix::whisper::log_mel(audio, network_.dimensions().n_mels);
    const auto window = features.window(0, 2 * network_.dimensions().n_audio_ctx);
    const auto start = std::chrono::steady_clock::now();
    network_.encode(window, {});
    return elapsed_ms(start);
  }

 private:
  talvix::onnx::OnnxNetwork network_;
};
#else
struct OnnxEncoder {
  OnnxEncoder() { throw std::runtime_error("this build has no ONNX Runtime"); }
  double encode_ms(const std::vector<float>&) { return 0; }
};
#endif

double ours_ms(talvix::Transcriber& transcriber, const std::vector<float>& audio) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(transcriber.transcribe(audio, "en"));
  return elapsed_ms(start);
}

// Medians (ms) of every timed variant, measured once in alternating rounds: each side starts only
// once the others have stopped using the processor.
const std::map<std::string, double>& timings() {
  static const std::map<std::string, double> result = [] {
    using Transcribers = std::map<std::string, std::unique_ptr<talvix::Transcriber>>;
    WhisperSettings chosen{.model_file = setup().tiny_model_file};
    WhisperSettings flash_off = chosen;
    flash_off.flash_attention = false;
    WhisperSettings one_thread = chosen;
    one_thread.threads = 1;
    Transcribers ours;
    ours[""] = onnx_transcriber_with(setup().tiny_model_file, false);
    ours["_spin_on"] = onnx_transcriber_with(setup().tiny_model_file, true);
    ours["_whisper_cpp"] = transcriber_with(chosen);
    ours["_flash_off"] = transcriber_with(flash_off);
    ours["_one_thread"] = transcriber_with(one_thread);
    Reference reference(ASSETS / "tiny.en-ct2");
    const pid_t self = ::getpid();

    std::map<std::string, std::vector<double>> samples;
    // Rounds over a clip: every transcriber of `side` that `wanted` picks, then the reference;
    // round -1 warms up. The figures are transcribe_ms_NAME followed by the variant's name.
    const auto measure = [&](const std::string& name, const std::string& clip, Transcribers& side, Reference& theirs,
                             const auto& wanted) {
      const fs::path wav = ASSETS / ("clip" + clip + ".wav");
      const auto audio = talvix::wav_file::read_16k_mono(wav);
      for (int round = -1; round < ROUNDS; ++round) {
        for (auto& [variant, transcriber] : side) {
          if (!wanted(variant)) continue;
          const double ms = ours_ms(*transcriber, audio);
          settle_ms(self);
          if (round >= 0) samples["transcribe_ms_" + name + variant].push_back(ms);
        }
        const double ms = theirs.transcribe_ms(wav);
        const double spin = settle_ms(theirs.pid());
        if (round < 0) continue;
        samples["transcribe_ms_" + name + "_reference"].push_back(ms);
        samples["reference_busy_ms_after_answer"].push_back(spin);
      }
    };
    const auto engines = [](const std::string& variant) { return variant.empty() || variant == "_whisper_cpp"; };
    measure("5s", "5", ours, reference, [](const std::string&) { return true; });
    measure("20s", "20", ours, reference, engines);
    for (const std::string condition : {"_loaded", "_contended"}) {
      const auto load = start_load(condition);
      measure("5s" + condition, "5", ours, reference, [](const std::string& variant) { return variant != "_flash_off"; });
    }
    {
      Transcribers base;
      base[""] = onnx_transcriber_with(setup().base_model_file, false);
      base["_whisper_cpp"] = transcriber_with({.model_file = setup().base_model_file});
      Reference base_reference(ASSETS / "base-ct2");
      measure("5s_base", "5", base, base_reference, engines);
    }

    // The encoders alone, round by round.
    Encoder whisper_cpp_encoder;
    OnnxEncoder onnx_encoder;
    const fs::path wav = ASSETS / "clip5.wav";
    const auto audio = talvix::wav_file::read_16k_mono(wav);
    for (int round = -1; round < ROUNDS; ++round) {
      const double onnx_ms = onnx_encoder.encode_ms(audio);
      settle_ms(self);
      const double whisper_cpp_ms = whisper_cpp_encoder.encode_ms(audio);
      settle_ms(self);
      const double their_ms = reference.encode_ms(wav);
      settle_ms(reference.pid());
      if (round < 0) continue;
      samples["encode_ms_30s"].push_back(onnx_ms);
      samples["encode_ms_30s_whisper_cpp"].push_back(whisper_cpp_ms);
      samples["encode_ms_30s_reference"].push_back(their_ms);
    }
    std::map<std::string, double> medians;
    for (const auto& [name, values] : samples) medians[name] = median(values);
    for (const std::string clip : {"5s", "20s", "5s_loaded", "5s_contended", "5s_base"}) {
      for (const std::string engine : {"", "_whisper_cpp"}) {
        medians["transcribe_ratio_" + clip + engine] =
            medians["transcribe_ms_" + clip + engine] / medians["transcribe_ms_" + clip + "_reference"];
      }
    }
    for (const std::string engine : {"", "_whisper_cpp"})
      medians["encode_ratio_30s" + engine] = medians["encode_ms_30s" + engine] / medians["encode_ms_30s_reference"];
    return medians;
  }();
  return result;
}

void report(benchmark::State& state, const std::string& name, const char* unit) { report_figure(state, timings, name, unit); }

// Peak resident memory (MB) of a command that transcribes the 20 s clip once, measured by a
// small launcher: a child started from this large process would inherit its memory figure.
double peak_rss_mb(const std::vector<std::string>& command) {
  std::string line = setup().python + " '" + (fs::path(TALVIX_SOURCE_DIR) / "bench" / "peak_rss.py").string() + "'";
  for (const auto& arg : command) line += " '" + arg + "'";
  FILE* output = ::popen(line.c_str(), "r");
  double mb = 0;
  const bool read = output && std::fscanf(output, "%lf", &mb) == 1;
  if (output) ::pclose(output);
  if (!read) throw std::runtime_error("cannot measure " + command[0]);
  return mb;
}

void report_rss(benchmark::State& state, const std::string& name,
                const std::function<std::vector<std::string>()>& command) {
  static std::map<std::string, double> measured;  // one run per figure; repetitions report it again
  try {
    if (!measured.contains(name)) measured[name] = peak_rss_mb(command());
    for (auto _ : state) benchmark::DoNotOptimize(measured[name]);
    state.counters["value"] = measured[name];
    state.SetLabel("MB");
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void load_ms_tiny(benchmark::State& state) {
  try {
    for (auto _ : state) onnx_transcriber_with(setup().tiny_model_file, false)->load();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void load_ms_tiny_whisper_cpp(benchmark::State& state) {
  try {
    const WhisperSettings settings{.model_file = setup().tiny_model_file};
    for (auto _ : state) talvix::WhisperModel model(settings);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void peak_rss_mb(benchmark::State& state) {
  report_rss(state, "peak_rss_mb", [] {
    return std::vector<std::string>{TALVIX_TRANSCRIBE, "--model", setup().tiny_model_file.string(), "--no-vad",
                                    (ASSETS / "clip20.wav").string()};
  });
}

void peak_rss_mb_whisper_cpp(benchmark::State& state) {
  report_rss(state, "peak_rss_mb_whisper_cpp", [] {
    return std::vector<std::string>{TALVIX_TRANSCRIBE, "--engine", "whisper.cpp", "--model",
                                    setup().tiny_model_file.string(), "--no-vad", (ASSETS / "clip20.wav").string()};
  });
}

void peak_rss_mb_reference(benchmark::State& state) {
  report_rss(state, "peak_rss_mb_reference", [] {
    return std::vector<std::string>{setup().python, REFERENCE_SCRIPT.string(), (ASSETS / "tiny.en-ct2").string(),
                                    std::to_string(setup().threads), (ASSETS / "clip20.wav").string()};
  });
}

BENCHMARK(load_ms_tiny)->Unit(benchmark::kMillisecond);
BENCHMARK(load_ms_tiny_whisper_cpp)->Unit(benchmark::kMillisecond);
BENCHMARK(peak_rss_mb)->Iterations(1);
BENCHMARK(peak_rss_mb_whisper_cpp)->Iterations(1);
BENCHMARK(peak_rss_mb_reference)->Iterations(1);

// The figures timings() measures, each as a benchmark of its own.
void register_timings() {
  std::vector<std::pair<std::string, const char*>> figures;
  for (const std::string clip : {"5s", "20s", "5s_loaded", "5s_contended", "5s_base"}) {
    for (const std::string engine : {"", "_whisper_cpp"}) {
      figures.emplace_back("transcribe_ms_" + clip + engine, "ms");
      figures.emplace_back("transcribe_ratio_" + clip + engine, "ratio");
    }
    figures.emplace_back("transcribe_ms_" + clip + "_reference", "ms");
  }
  for (const char* variant : {"transcribe_ms_5s_spin_on", "transcribe_ms_5s_loaded_spin_on",
                              "transcribe_ms_5s_contended_spin_on", "transcribe_ms_5s_flash_off",
                              "transcribe_ms_5s_one_thread", "transcribe_ms_5s_loaded_one_thread",
                              "transcribe_ms_5s_contended_one_thread", "reference_busy_ms_after_answer",
                              "encode_ms_30s", "encode_ms_30s_whisper_cpp", "encode_ms_30s_reference"}) {
    figures.emplace_back(variant, "ms");
  }
  figures.emplace_back("encode_ratio_30s", "ratio");
  figures.emplace_back("encode_ratio_30s_whisper_cpp", "ratio");
  for (const auto& [name, unit] : figures) {
    benchmark::RegisterBenchmark(name.c_str(), [name, unit](benchmark::State& state) { report(state, name, unit); })
        ->Iterations(1);
  }
}

}  // namespace

// As the program does: ggml's threads wait as they do there.
int main(int argc, char** argv) {
  talvix::openmp_wait::adopt(argv);
  register_timings();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
