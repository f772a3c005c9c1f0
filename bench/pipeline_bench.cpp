// How quickly a stopped dictation reaches the injector when transcription itself is instant,
// and how long the stop request holds up the hotkey thread that makes it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>

#include "core/pipeline.h"
#include "platlib/base.h"
#include "real_time_device.h"

namespace {

using namespace talvix;
using Clock = std::chrono::steady_clock;

class InstantTranscriber final : public SpeechTranscriber {
 public:
  void load() override {}
  std::string transcribe(const std::vector<float>&, const std::optional<std::string>&, const std::string&) override {
    return "hello world";
  }
};

class TimedInjector final : public platlib::TextInjector {
 public:
  void inject(const std::string&) override {
    {
      std::lock_guard lock(mutex_);
      injected_at_ = Clock::now();
    }
    done_.notify_all();
  }
  Clock::time_point wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return injected_at_.has_value(); });
    return *std::exchange(injected_at_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Clock::time_point> injected_at_;
};

struct Rig {
  Rig() {
    PipelineServices services;
    services.recorder = make_microphone_recorder(std::nullopt, std::make_shared<bench::RealTimeDevice>(std::chrono::seconds(1)));
    services.make_transcriber = [](const std::string&, const std::string&) {
      return std::make_shared<InstantTranscriber>();
    };
    services.resolve_device = [](const Config&) { return std::string("cpu"); };
    services.model_is_cached = [](const std::string&) { return true; };
    services.capture_exception = [](const std::exception&, const json_io::Json&) {};
    services.save_config = [](const LiveConfig&) {};
    services.run_later = [](std::chrono::milliseconds, std::function<void()>) {};  // no watchdog needed
    pipeline = std::make_unique<Pipeline>(config, injector, nullptr, nullptr, std::move(services));
  }

  // Records until a few blocks came, then stops at a random moment of a block; returns
  // (how long the stop call took, stop call to injection).
  std::pair<Clock::duration, Clock::duration> dictate() {
    pipeline->toggle();
    for (int frames = 0; frames < 20;) {
      if (pipeline->amplitude_queue()->take(std::chrono::seconds(5))) ++frames;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    const auto stop_called = Clock::now();
    pipeline->toggle();
    const auto stop_returned = Clock::now();
    const auto injected = injector.wait();
    while (pipeline->busy()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return {stop_returned - stop_called, injected - stop_called};
  }

  LiveConfig config;
  TimedInjector injector;
  std::unique_ptr<Pipeline> pipeline;
  std::minstd_rand random;
  std::uniform_int_distribution<int> moment{0, 63'999};
};

// Both figures come from the same 100 dictations, made once.
struct Medians {
  double stop_to_injected_ms;
  double stop_request_return_us;
};

const Medians& medians() {
  static const Medians result = [] {
    constexpr int DICTATIONS = 100;
    Rig rig;
    std::vector<double> to_injected_ms;
    std::vector<double> stop_call_us;
    for (int i = 0; i < DICTATIONS; ++i) {
      const auto [stop_call, to_injected] = rig.dictate();
      stop_call_us.push_back(std::chrono::duration<double, std::micro>(stop_call).count());
      to_injected_ms.push_back(std::chrono::duration<double, std::milli>(to_injected).count());
    }
    const auto median = [](std::vector<double> values) {
      std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
      return values[values.size() / 2];
    };
    return Medians{median(to_injected_ms), median(stop_call_us)};
  }();
  return result;
}

void stop_to_injected_ms(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(medians());
  state.counters["value"] = medians().stop_to_injected_ms;
  state.SetLabel("ms");
}
BENCHMARK(stop_to_injected_ms)->Iterations(1)->Repetitions(1);

void stop_request_return_us(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(medians());
  state.counters["value"] = medians().stop_request_return_us;
  state.SetLabel("us");
}
BENCHMARK(stop_request_return_us)->Iterations(1)->Repetitions(1);

}  // namespace

BENCHMARK_MAIN();
