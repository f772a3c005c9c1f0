// Start-up cost of the configuration: every start reads it, every settings change writes it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "core/records/config.h"

namespace {

// Times loading and saving a default configuration while XDG_CONFIG_HOME points at a fixed
// temporary directory, which each benchmark creates before its first save and removes when it
// returns.
struct IsolatedConfigHome {
  IsolatedConfigHome() {
    dir = std::filesystem::temp_directory_path() / "talvix-bench-config";
    std::filesystem::create_directories(dir);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ~IsolatedConfigHome() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

void config_load_us(benchmark::State& state) {
  IsolatedConfigHome home;
  // Saved once before the timed loop, so that each load finds a stored configuration and the write
  // stays out of the figure.
  talvix::config::save(talvix::Config{});
  for (auto _ : state) benchmark::DoNotOptimize(talvix::config::load());
}
BENCHMARK(config_load_us)->Unit(benchmark::kMicrosecond);

void config_save_us(benchmark::State& state) {
  IsolatedConfigHome home;
  talvix::Config config;
  for (auto _ : state) talvix::config::save(config);
}
BENCHMARK(config_save_us)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
