// The capture thread's cost per block, and how long the pipeline waits for its samples when
// the user stops a recording.

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "core/audio/recorder.h"
#include "core/audio/spectrum.h"
#include "real_time_device.h"

namespace {

using namespace talvix;
using Clock = std::chrono::steady_clock;
using talvix::bench::RealTimeDevice;

void spectrum_block_us(benchmark::State& state) {
  SpectrumAnalyser analyser;
  std::minstd_rand random;
  std::uniform_real_distribution<float> noise(-1.0F, 1.0F);
  std::vector<float> block(recorder::CHUNK_SIZE);
  for (float& sample : block) sample = noise(random);
  for (auto _ : state) benchmark::DoNotOptimize(analyser.analyse(block.data()));
}
BENCHMARK(spectrum_block_us)->Unit(benchmark::kMicrosecond);

// From `stop` called to the samples of a 10 s recording returned. The user stops at any moment
// of a block, so the wait for the block being read is anything from 0 to 64 ms.
void recorder_stop_ms(benchmark::State& state) {
  constexpr int TEN_SECONDS_OF_BLOCKS = 10 * recorder::SAMPLE_RATE / recorder::CHUNK_SIZE + 1;
  Recorder recorder{std::nullopt, std::make_shared<RealTimeDevice>(std::chrono::seconds(10))};
  std::minstd_rand random;
  std::uniform_int_distribution<int> moment_us(0, 1'000'000 * recorder::CHUNK_SIZE / recorder::SAMPLE_RATE - 1);
  for (auto _ : state) {
    recorder.start();
    for (int frames = 0; frames < TEN_SECONDS_OF_BLOCKS;) {
      if (recorder.amplitude_queue()->take(std::chrono::seconds(5))) ++frames;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
    const auto stop_called = Clock::now();
    benchmark::DoNotOptimize(recorder.stop());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - stop_called).count());
  }
}
BENCHMARK(recorder_stop_ms)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
