// Many dictations in one run of the real program, on a private desktop under the virtual
// microphone (bench/run starts both): first demo-mode dictations, then real ones with tiny.en,
// typed into another application's field. Three figures from the same soak:
//   soak_rss_growth_mb     resident memory at the end minus after the tenth dictation (the
//                          larger of the two runs; _demo and _real give each run's own)
//   soak_stuck_states      dictations that ended neither in DONE nor in a clear ERROR in time
//   soak_lost_transcripts  transcripts the program reported that the history file lacks
// TALVIX_SOAK_DEMO and TALVIX_SOAK_REAL change the counts (1000 and 100).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "desktop.h"
#include "program_run.h"
#include "x11_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using talvix::testing::Clock;
using talvix::testing::ProgramHome;
using talvix::testing::ProgramRun;

const fs::path ASSETS = fs::path(TALVIX_BINARY_DIR) / "speech-assets";
constexpr const char* HOTKEY = "ctrl+alt+d";
constexpr auto MODEL_LOAD_TIMEOUT = 180s;
constexpr auto SPEAKING_TIME = 3s;
// Far beyond a dictation's real length (a demo takes 3 s, a real one a few more).
constexpr auto DICTATION_LIMIT = 60s;
constexpr int RSS_BASELINE_AFTER = 10;

int count_from_environment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::max(1, std::atoi(value)) : fallback;
}

struct SoakFigures {
  double rss_growth_mb_demo = 0.0;
  double rss_growth_mb_real = 0.0;
  int stuck = 0;
  int lost = 0;
  std::string problem;  // why the soak could not run; empty when it did
};

int ended_dictations(const ProgramRun& program) {
  return program.count("State: DONE") + program.count("State: ERROR");
}

// Starts one dictation with the hotkey; a press the busy pipeline ignored is repeated.
bool start_dictation(const ProgramRun& program) {
  const int recordings = program.count("State: RECORDING");
  for (const auto deadline = Clock::now() + DICTATION_LIMIT; Clock::now() < deadline;) {
    const int ignored = program.count("Pipeline busy");
    talvix::testing::xdotool({"key", HOTKEY});
    if (talvix::testing::wait_until([&] { return program.count("State: RECORDING") > recordings; }, 5s)) return true;
    if (program.count("Pipeline busy") == ignored) return false;
  }
  return false;
}

// `count` dictations in a program started in `home`; adds to `figures`.
void soak_run(const ProgramHome& home, int count, bool demo, SoakFigures& figures) {
  double& rss_growth_mb = demo ? figures.rss_growth_mb_demo : figures.rss_growth_mb_real;
  const auto history_size = [&] {
    const auto history = home.read_json(home.data_file("history.json"));
    return history.is_array() ? static_cast<int>(history.size()) : 0;
  };
  const int kept_before = history_size();
  std::optional<talvix::testing::TextTarget> target;
  if (!demo) target.emplace();
  ProgramRun program(home);
  if (!program.widget() || !program.wait_for("Whisper model ready", 1, MODEL_LOAD_TIMEOUT)) {
    figures.problem = "the program did not start with its model";
    return;
  }
  double baseline_mb = program.rss_mb();
  for (int dictation = 1; dictation <= count; ++dictation) {
    const int ended = ended_dictations(program);
    bool finished = start_dictation(program);
    if (finished && !demo) {
      std::this_thread::sleep_for(SPEAKING_TIME);
      finished = talvix::testing::xdotool({"key", HOTKEY});
    }
    finished = finished && talvix::testing::wait_until([&] { return ended_dictations(program) > ended; }, DICTATION_LIMIT);
    if (!finished) ++figures.stuck;
    if (dictation == std::min(RSS_BASELINE_AFTER, count)) baseline_mb = program.rss_mb();
  }
  rss_growth_mb = program.rss_mb() - baseline_mb;
  const int reported = program.count("Transcript: ");
  if (program.terminate() != 0) figures.problem = "the program did not end cleanly";
  figures.lost += std::max(0, reported - (history_size() - kept_before));
}

const SoakFigures& soak() {
  static const SoakFigures figures = [] {
    SoakFigures result;
    const fs::path prepare = fs::path(TALVIX_SOURCE_DIR) / "tests" / "speech" / "prepare_assets";
    if (std::system((prepare.string() + " " + ASSETS.string() + " >&2").c_str()) != 0) {
      result.problem = "the speech assets could not be prepared (tests/speech/prepare_assets)";
      return result;
    }
    if (!std::getenv("VIRTUAL_MIC_SINK")) {
      result.problem = "no virtual microphone: run through tests/audio/virtual_mic (bench/run does)";
      return result;
    }
    ProgramHome home;
    home.cache_model(ASSETS / "tiny.en-ct2", "tiny.en");
    // Every transcript stays in the history, so that none can be missed among dropped ones.
    const talvix::json_io::Json settings = {{"model_size", "tiny.en"}, {"hotkey", HOTKEY}, {"history_max_entries", 1000000}};
    auto demo_settings = settings;
    demo_settings["demo_mode"] = true;
    home.write_config(demo_settings);
    soak_run(home, count_from_environment("TALVIX_SOAK_DEMO", 1000), true, result);
    if (!result.problem.empty()) return result;
    home.write_config(settings);
    soak_run(home, count_from_environment("TALVIX_SOAK_REAL", 100), false, result);
    return result;
  }();
  return figures;
}

void report(benchmark::State& state, double value, const char* unit) {
  for (auto _ : state) {
    if (!soak().problem.empty()) {
      state.SkipWithError(soak().problem.c_str());
      break;
    }
  }
  state.counters["value"] = value;
  state.SetLabel(unit);
}

void soak_rss_growth_mb(benchmark::State& state) {
  report(state, std::max(soak().rss_growth_mb_demo, soak().rss_growth_mb_real), "MB");
}
void soak_rss_growth_mb_demo(benchmark::State& state) { report(state, soak().rss_growth_mb_demo, "MB"); }
void soak_rss_growth_mb_real(benchmark::State& state) { report(state, soak().rss_growth_mb_real, "MB"); }
void soak_stuck_states(benchmark::State& state) { report(state, soak().stuck, "dictations"); }
void soak_lost_transcripts(benchmark::State& state) { report(state, soak().lost, "transcripts"); }
BENCHMARK(soak_rss_growth_mb)->Iterations(1)->Repetitions(1);
BENCHMARK(soak_rss_growth_mb_demo)->Iterations(1)->Repetitions(1);
BENCHMARK(soak_rss_growth_mb_real)->Iterations(1)->Repetitions(1);
BENCHMARK(soak_stuck_states)->Iterations(1)->Repetitions(1);
BENCHMARK(soak_lost_transcripts)->Iterations(1)->Repetitions(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  talvix::testing::Desktop desktop;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
