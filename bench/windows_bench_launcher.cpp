// The Windows layer's figures, measured under Wine: runs windows_bench.exe (cross-built into
// the build tree's windows/ directory) on the private Wine desktop of tests/windows/wine_desktop
// and reports each figure it prints as the counter "value", in milliseconds.

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

namespace {

// "NAME VALUE" lines of one run of windows_bench.exe FIGURE; empty when the run failed.
std::map<std::string, double> run_windows_bench(const std::string& figure) {
  const std::string command = "'" TALVIX_SOURCE_DIR "/tests/windows/wine_desktop' '" TALVIX_WINDOWS_BUILD_DIR
                              "/wineprefix' '" TALVIX_WINDOWS_BUILD_DIR "/windows_bench.exe' " + figure + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
  std::map<std::string, double> figures;
  if (!output) return figures;
  std::array<char, 256> line;
  while (std::fgets(line.data(), line.size(), output.get())) {
    std::istringstream fields(line.data());
    std::string name;
    double value = 0;
    if (fields >> name >> value) figures[name] = value;
  }
  return figures;
}

void report(benchmark::State& state, const std::string& figure, const std::string& name) {
  for (auto _ : state) {
    const auto figures = run_windows_bench(figure);
    const auto found = figures.find(name);
    if (found == figures.end()) {
      state.SkipWithError("windows_bench.exe under Wine gave no figure (is Wine installed?)");
      return;
    }
    state.counters["value"] = found->second;
  }
  state.SetLabel("ms");
}

void win_hotkey_latency_ms(benchmark::State& state) { report(state, "hotkey", "win_hotkey_latency_ms"); }
void win_inject_ms_100chars(benchmark::State& state) { report(state, "inject", "win_inject_ms_100chars"); }
void win_inject_delivered_ms_100chars(benchmark::State& state) {
  report(state, "inject", "win_inject_delivered_ms_100chars");
}

}  // namespace

BENCHMARK(win_hotkey_latency_ms)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(win_inject_ms_100chars)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(win_inject_delivered_ms_100chars)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
