// The whole program as a user runs it, on a private desktop (Xvfb with openbox): how fast its
// widget appears, what it costs while it waits, how long a dictation takes from the stop to the
// typed text, with and without transcription during the pauses, and what that transcription
// costs while recording. bench/run runs this under tests/audio/virtual_mic; the dictations say
// their sentences through a scripted microphone inside it. The figures with the
// real tiny.en model prepare the speech assets first (tests/speech/prepare_assets) and are
// skipped, with the reason, when that fails; the dictation is skipped without the microphone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>

#include "core/speech/model_store.h"
#include "desktop.h"
#include "program_run.h"
#include "scripted_microphone.h"
#include "x11_support.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using talvix::testing::Clock;
using talvix::testing::ProgramHome;
using talvix::testing::ProgramRun;

const fs::path ASSETS = fs::path(TALVIX_BINARY_DIR) / "speech-assets";
constexpr auto MODEL_LOAD_TIMEOUT = 180s;
constexpr auto IDLE_WINDOW = 30s;
constexpr int DICTATIONS = 3;
// Beyond the program's own watchdog and a long text's typing.
constexpr auto DICTATION_TIMEOUT = 120s;
constexpr auto KEYRING_DELAY = 3s;

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

void report(benchmark::State& state, double value, const char* unit) {
  state.counters["value"] = value;
  state.SetLabel(unit);
}

// tiny.en is not in this home's model cache and the Hub is a dead port: the model load fails at
// once, so what is measured is the program without its model.
void configure_without_model(const ProgramHome& home) {
  home.write_config({{"model_size", "tiny.en"}, {"hotkey", "ctrl+alt+d"}});
}

// A home whose tiny.en is downloaded and already imported, as on every start after the first;
// with `voice_model`, also whisper.cpp's Silero model, as once the first transcription has
// downloaded it (here: converted from the silero-vad wheel by the speech assets).
class ModelHome {
 public:
  static const ModelHome& get(bool voice_model = false) {
    if (voice_model) {
      static const ModelHome with(true);
      return with;
    }
    static const ModelHome without(false);
    return without;
  }
  const ProgramHome& home() const { return home_; }
  // Why the model cannot be had; empty when it can.
  const std::string& problem() const { return problem_; }

 private:
  explicit ModelHome(bool voice_model) {
    const fs::path prepare = fs::path(TALVIX_SOURCE_DIR) / "tests" / "speech" / "prepare_assets";
    if (std::system((prepare.string() + " " + ASSETS.string() + " --base >&2").c_str()) != 0) {
      problem_ = "the speech assets could not be prepared (tests/speech/prepare_assets)";
      return;
    }
    home_.cache_model(ASSETS / "tiny.en-ct2", "tiny.en");
    home_.cache_model(ASSETS / "base-ct2", "base");
    if (voice_model) {
      const fs::path snapshot = home_.hub_cache() / "models--ggml-org--whisper-vad" / "snapshots" / "local";
      fs::create_directories(snapshot);
      fs::create_symlink(ASSETS / "silero-vad.bin", snapshot / talvix::model_store::VAD_FILE);
    }
    home_.write_config({{"model_size", "tiny.en"}, {"hotkey", "ctrl+alt+d"}});
    ProgramRun first(home_);
    if (!first.wait_for("Whisper model ready", 1, MODEL_LOAD_TIMEOUT)) problem_ = "the program did not load tiny.en";
    first.terminate();
  }

  ProgramHome home_;
  std::string problem_;
};

// A run of the program in the model home with the model loaded, or null after reporting why not.
std::unique_ptr<ProgramRun> loaded_program(benchmark::State& state, const ModelHome& model = ModelHome::get()) {
  if (!model.problem().empty()) {
    state.SkipWithError(model.problem().c_str());
    return nullptr;
  }
  auto program = std::make_unique<ProgramRun>(model.home());
  if (!program->widget() || !program->wait_for("Whisper model ready", 1, MODEL_LOAD_TIMEOUT)) {
    state.SkipWithError("the program did not start with its model");
    return nullptr;
  }
  return program;
}

// A private session bus whose Secret Service answers only after KEYRING_DELAY, as a locked
// keyring does while its unlock prompt waits for the user.
class SlowKeyring {
 public:
  SlowKeyring() {
    bus_.setProgram("dbus-daemon");
    bus_.setArguments({"--session", "--nofork", "--print-address"});
    bus_.start();
    if (!bus_.waitForReadyRead(10000)) throw std::runtime_error("dbus-daemon did not start");
    address_ = bus_.readLine().trimmed().toStdString();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address_));
    service_.setProcessEnvironment(environment);
    service_.setProgram(TALVIX_SLOW_SECRET_SERVICE);
    service_.setArguments({QString::number(std::chrono::milliseconds(KEYRING_DELAY).count())});
    service_.start();
    if (!service_.waitForReadyRead(10000)) throw std::runtime_error("the slow secret service did not start");
  }
  ~SlowKeyring() {
    for (QProcess* process : {&service_, &bus_}) {
      process->kill();
      process->waitForFinished();
    }
  }
  SlowKeyring(const SlowKeyring&) = delete;
  SlowKeyring& operator=(const SlowKeyring&) = delete;

  const std::string& address() const { return address_; }

 private:
  QProcess bus_;
  QProcess service_;
  std::string address_;
};

// From the process start to the widget's window mapped on the X server.
void time_until_shown(benchmark::State& state, const ProgramRun::Environment& environment = {}) {
  const ProgramHome home;
  configure_without_model(home);
  for (auto _ : state) {
    ProgramRun program(home, environment);
    if (!program.widget()) {
      state.SkipWithError("the widget did not show");
      break;
    }
    state.SetIterationTime(seconds(*program.shown_at() - program.started()));
    program.terminate();
  }
}

void startup_to_shown_ms(benchmark::State& state) { time_until_shown(state); }
BENCHMARK(startup_to_shown_ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same while the secret store takes KEYRING_DELAY to answer the read of the Groq key.
void startup_to_shown_slow_keyring_ms(benchmark::State& state) {
  const SlowKeyring keyring;
  time_until_shown(state, {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}});
}
BENCHMARK(startup_to_shown_slow_keyring_ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Resident memory once the widget shows and the (failed) model load is over.
void idle_rss_mb(benchmark::State& state) {
  const ProgramHome home;
  configure_without_model(home);
  for (auto _ : state) {
    ProgramRun program(home);
    if (!program.widget() || !program.wait_for("Model preload failed")) {
      state.SkipWithError("the program did not start");
      break;
    }
    std::this_thread::sleep_for(1s);
    report(state, program.rss_mb(), "MB");
    program.terminate();
  }
}
BENCHMARK(idle_rss_mb)->Iterations(1);

void rss_mb_tiny_loaded(benchmark::State& state) {
  for (auto _ : state) {
    auto program = loaded_program(state);
    if (!program) break;
    std::this_thread::sleep_for(1s);
    report(state, program->rss_mb(), "MB");
    program->terminate();
  }
}
BENCHMARK(rss_mb_tiny_loaded)->Iterations(1);

// Processor time of the waiting program, widget collapsed and model loaded, as a share of one
// core over 30 s. One window of 30 s is the figure.
void idle_cpu_percent(benchmark::State& state) {
  for (auto _ : state) {
    auto program = loaded_program(state);
    if (!program) break;
    std::this_thread::sleep_for(2s);  // start-up work done
    const double cpu_before = program->cpu_seconds();
    const auto before = Clock::now();
    std::this_thread::sleep_for(IDLE_WINDOW);
    const double cpu = program->cpu_seconds() - cpu_before;
    report(state, 100.0 * cpu / seconds(Clock::now() - before), "%");
    program->terminate();
  }
}
BENCHMARK(idle_cpu_percent)->Iterations(1)->Repetitions(1);

// Presses and releases ctrl+alt+d through the X server.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() { XCloseDisplay(display_); }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // When the server had the press. The keys stay down for `held`, as a person's fingers keep them.
  Clock::time_point press_hotkey(std::chrono::milliseconds held = {}) {
    const KeySym keys[] = {XK_Control_L, XK_Alt_L, XK_d};
    for (const KeySym key : keys) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    XSync(display_, False);
    const auto pressed = Clock::now();
    std::this_thread::sleep_for(held);
    for (const KeySym key : keys) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
    XSync(display_, False);
    return pressed;
  }

 private:
  Display* display_;
};

// A dictation as the microphone hears it between the start and the stop: sentences with
// pauses between them, and a last pause before the user presses the stop key.
struct Script {
  std::vector<std::string> sentences;  // WAV files of the speech assets
  std::chrono::milliseconds between{0};
  std::chrono::milliseconds before_stop{0};
  std::chrono::milliseconds stop_held{0};  // how long the stop press keeps the keys down
};

const Script FIVE_SECONDS{{"clip5.wav"}, 0ms, 800ms};
const Script NO_PAUSE{{"clip5.wav"}, 0ms, 0ms};
// The stop keys held for 150 ms: the text waits for them to be let go.
const Script FIVE_SECONDS_HELD{{"clip5.wav"}, 0ms, 800ms, 150ms};
// Stopped long after the speech, when the text made during the pause is surely ready: what the
// stop itself costs (the capture's end, the corrections, the typing).
const Script TEXT_READY{{"clip5.wav"}, 0ms, 2500ms};
const Script THIRTY_SECONDS{{"sentence_long_1.wav", "sentence_long_2.wav", "sentence_long_3.wav"}, 1200ms, 800ms};

// The model and the engine a dictation runs on.
struct Engine {
  const char* model_size;
  const char* speech_engine;
  auto operator<=>(const Engine&) const = default;
};
const Engine TINY{"tiny.en", "auto"};
const Engine TINY_WHISPER_CPP{"tiny.en", "whisper.cpp"};
const Engine BASE{"base", "auto"};
const Engine BASE_WHISPER_CPP{"base", "whisper.cpp"};

struct Dictations {
  // No value when a dictation typed nothing (the program's log says why on standard error).
  std::optional<double> median_latency_ms;
  double cpu_seconds_per_recorded_minute = 0;  // the program's, while it recorded
};

// Dictates `script` three times into the test application's field, with the transcription
// during pauses on or off, in the home with or without the Silero model: from the press that
// stops each recording until the field holds the whole text, and the processor time spent while
// recording. Runs once per script and settings; nothing when it could not be measured (the
// reason is reported).
std::optional<Dictations> dictate(benchmark::State& state, const Script& script, bool speculative,
                                  bool voice_model = false, const Engine& engine = TINY) {
  static std::map<std::tuple<const Script*, bool, bool, Engine>, Dictations> done;
  const auto key = std::make_tuple(&script, speculative, voice_model, engine);
  if (const auto found = done.find(key); found != done.end()) return found->second;
  if (!std::getenv("VIRTUAL_MIC_SINK")) {
    state.SkipWithError("no virtual microphone: run through tests/audio/virtual_mic (bench/run does)");
    return std::nullopt;
  }
  const ModelHome& model = ModelHome::get(voice_model);
  if (!model.problem().empty()) {
    state.SkipWithError(model.problem().c_str());
    return std::nullopt;
  }
  std::vector<float> speech = talvix::testing::silence(300ms);  // the capture needs a moment to open
  for (std::size_t i = 0; i < script.sentences.size(); ++i) {
    if (i > 0) {
      const auto pause = talvix::testing::silence(script.between);
      speech.insert(speech.end(), pause.begin(), pause.end());
    }
    const auto sentence = talvix::testing::spoken(ASSETS / script.sentences[i]);
    speech.insert(speech.end(), sentence.begin(), sentence.end());
  }
  const auto last_pause = talvix::testing::silence(script.before_stop);
  speech.insert(speech.end(), last_pause.begin(), last_pause.end());

  std::unique_ptr<talvix::testing::ScriptedMicrophone> microphone;
  try {
    microphone = std::make_unique<talvix::testing::ScriptedMicrophone>();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return std::nullopt;
  }
  model.home().write_config({{"model_size", engine.model_size},
                             {"speech_engine", engine.speech_engine},
                             {"hotkey", "ctrl+alt+d"},
                             {"speculative_transcription", speculative}});
  talvix::testing::TextTarget target;
  auto program = loaded_program(state, model);
  if (!program) return std::nullopt;
  Keyboard keyboard;
  std::vector<double> latencies;
  double recording_cpu = 0;
  double recording_seconds = 0;
  for (int dictation = 1; dictation <= DICTATIONS; ++dictation) {
    const double cpu_at_start = program->cpu_seconds();
    const auto started = keyboard.press_hotkey();
    if (!program->wait_for("State: RECORDING", dictation, 10s)) {
      state.SkipWithError("the recording did not start");
      return std::nullopt;
    }
    microphone->say(speech);
    microphone->wait_until_said();
    const int errors_before = program->count("State: ERROR");
    const auto stopped = keyboard.press_hotkey(script.stop_held);
    recording_cpu += program->cpu_seconds() - cpu_at_start;
    recording_seconds += seconds(stopped - started);
    // The text arrives key by key; the dictation is over once the field stops changing after
    // the program reported it done.
    std::string text = target.text();
    auto changed = stopped;
    bool typed = false;
    const auto deadline = stopped + DICTATION_TIMEOUT;
    while (Clock::now() < deadline) {
      if (const std::string now = target.text(); now != text) {
        text = now;
        changed = Clock::now();
        typed = true;
      }
      if (typed && program->count("State: DONE") >= dictation && Clock::now() - changed > 300ms) break;
      if (!typed && program->count("State: ERROR") > errors_before) break;  // the watchdog gave up
      std::this_thread::sleep_for(2ms);
    }
    if (typed) {
      latencies.push_back(1000.0 * seconds(changed - stopped));
    } else {
      std::fprintf(stderr, "No text arrived in the field; the program's log:\n%s\n", program->log().c_str());
    }
  }
  program->terminate();
  std::optional<double> median;
  if (latencies.size() == DICTATIONS) {
    std::sort(latencies.begin(), latencies.end());
    median = latencies[DICTATIONS / 2];
  }
  return done[key] = {median, 60.0 * recording_cpu / recording_seconds};
}

void report_latency(benchmark::State& state, const Script& script, bool speculative, bool voice_model = false,
                    const Engine& engine = TINY) {
  for (auto _ : state) {
    const auto measured = dictate(state, script, speculative, voice_model, engine);
    if (measured && measured->median_latency_ms) report(state, *measured->median_latency_ms, "ms");
    else if (measured) state.SkipWithError("a dictation typed nothing (the program's log is on standard error)");
  }
}

// A 5 s sentence, stopped 0.8 s after its end; the median of three dictations.
void dictation_latency_ms(benchmark::State& state) { report_latency(state, FIVE_SECONDS, true); }
void dictation_latency_ms_without_speculation(benchmark::State& state) {
  report_latency(state, FIVE_SECONDS, false);
}
void dictation_latency_ms_held(benchmark::State& state) { report_latency(state, FIVE_SECONDS_HELD, true); }
// Stopped right at the end of the speech: no pause to work in.
void dictation_latency_ms_nopause(benchmark::State& state) { report_latency(state, NO_PAUSE, true); }
void dictation_latency_ms_nopause_without_speculation(benchmark::State& state) {
  report_latency(state, NO_PAUSE, false);
}
// Three sentences (about 30 s) with 1.2 s pauses between them, stopped 0.8 s after the last.
void dictation_latency_ms_30s(benchmark::State& state) { report_latency(state, THIRTY_SECONDS, true); }
void dictation_latency_ms_30s_without_speculation(benchmark::State& state) {
  report_latency(state, THIRTY_SECONDS, false);
}
void dictation_latency_ms_text_ready(benchmark::State& state) { report_latency(state, TEXT_READY, true); }
// The 5 s sentence once the Silero model is in the cache, as for most users: it tells the pauses
// and the transcription skips silence with it.
void dictation_latency_ms_voice_model(benchmark::State& state) { report_latency(state, FIVE_SECONDS, true, true); }
void dictation_latency_ms_voice_model_without_speculation(benchmark::State& state) {
  report_latency(state, FIVE_SECONDS, false, true);
}
// The same on the other engine and with the multilingual base model.
void dictation_latency_ms_whisper_cpp(benchmark::State& state) {
  report_latency(state, FIVE_SECONDS, true, false, TINY_WHISPER_CPP);
}
void dictation_latency_ms_base(benchmark::State& state) { report_latency(state, FIVE_SECONDS, true, false, BASE); }
void dictation_latency_ms_base_whisper_cpp(benchmark::State& state) {
  report_latency(state, FIVE_SECONDS, true, false, BASE_WHISPER_CPP);
}
void dictation_latency_ms_nopause_base(benchmark::State& state) { report_latency(state, NO_PAUSE, true, false, BASE); }
void dictation_latency_ms_nopause_base_whisper_cpp(benchmark::State& state) {
  report_latency(state, NO_PAUSE, true, false, BASE_WHISPER_CPP);
}
BENCHMARK(dictation_latency_ms)->Iterations(1)->Repetitions(1);
BENCHMARK(dictation_latency_ms_whisper_cpp)->Iterations(1)->Repetitions(1);
BENCHMARK(dictation_latency_ms_base)->Iterations(1)->Repetitions(1);
BENCHMARK(dictation_latency_ms_base_whisper_cpp)->Iterations(1)->Repetitions(1);
BENCHMARK(dictation_latency_ms_nopause_base)->Iterations(1)->Repetitions(1);
BENCHMARK(dictation_latency_ms_nopause_base_whisper_cpp)->Iterations(1)->Repetitions(1);
BENCHMARK(dictation_latency_ms_without_speculation)->Iterations(1)->Repetitions(1);
BENCHMARK(dictation_latency_ms_held)->Iterations(1)->Repetitions(1);
BENCHMARK(dictation_latency_ms_nopause)->Iterations(1)->Repetitions(1);
BENCHMARK(dictation_latency_ms_nopause_without_speculation)->Iterations(1)->Repetitions(1);
BENCHMARK(dictation_latency_ms_30s)->Iterations(1)->Repetitions(1);
BENCHMARK(dictation_latency_ms_30s_without_speculation)->Iterations(1)->Repetitions(1);
BENCHMARK(dictation_latency_ms_text_ready)->Iterations(1)->Repetitions(1);
BENCHMARK(dictation_latency_ms_voice_model)->Iterations(1)->Repetitions(1);
BENCHMARK(dictation_latency_ms_voice_model_without_speculation)->Iterations(1)->Repetitions(1);

// The processor time the transcription during pauses adds while recording, per minute of
// recording: the 30 s dictations with it on, less the same with it off.
void speculative_cpu_seconds_per_minute(benchmark::State& state) {
  for (auto _ : state) {
    const auto on = dictate(state, THIRTY_SECONDS, true);
    const auto off = on ? dictate(state, THIRTY_SECONDS, false) : std::nullopt;
    if (on && off) report(state, on->cpu_seconds_per_recorded_minute - off->cpu_seconds_per_recorded_minute, "s");
  }
}
BENCHMARK(speculative_cpu_seconds_per_minute)->Iterations(1)->Repetitions(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  talvix::testing::Desktop desktop;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
