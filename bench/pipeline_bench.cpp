// How quickly a stopped dictation reaches the injector when transcription itself is instant,
// how long the stop request holds up the UI thread that makes it, and how long a state posted
// by the worker takes to reach the UI thread's hook.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>

#include <QCoreApplication>
#include <QEventLoop>

#include "core/dictation/pipeline.h"
#include "real_time_device.h"

namespace {

using namespace talvix;
using Clock = std::chrono::steady_clock;

class InstantTranscriber final : public SpeechTranscriber {
 public:
  void load(std::stop_token) override {}
  bool ready() const override { return true; }
  std::string transcribe(const std::vector<float>&, const std::optional<std::string>&, const std::string&,
                         std::stop_token) override {
    return "hello world";
  }
};

class TimedInjector {
 public:
  void inject(const std::string&) {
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
    services.inject_text = [this](const std::string& text) { injector.inject(text); };
    services.run_later = [](std::chrono::milliseconds, std::function<void()>) {};  // no watchdog needed
    pipeline = std::make_unique<Pipeline>(config, nullptr, nullptr, std::move(services));
    pipeline->on_transcript = [this](const std::string&, double) {
      transcript_hook_at = Clock::now();
      ui_loop.quit();
    };
  }

  struct Times {
    Clock::duration stop_call;    // how long the stop request took
    Clock::duration to_injected;  // stop request to injection
    Clock::duration to_ui;        // the worker's transcript, right after the injection, to the UI thread's hook
  };

  // Records until a few blocks came, then stops at a random moment of a block.
  Times dictate() {
    pipeline->toggle();
    for (int frames = 0; frames < 20;) {
      if (pipeline->amplitude_queue()->take(std::chrono::seconds(5))) ++frames;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    const auto stop_called = Clock::now();
    pipeline->toggle();
    const auto stop_returned = Clock::now();
    // This thread now waits in its event loop, as the program's UI thread does.
    ui_loop.exec();
    const auto injected = injector.wait();
    while (pipeline->busy()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return {stop_returned - stop_called, injected - stop_called, transcript_hook_at - injected};
  }

  QEventLoop ui_loop;
  Clock::time_point transcript_hook_at;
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
  double state_to_ui_ms;
};

const Medians& medians() {
  static const Medians result = [] {
    constexpr int DICTATIONS = 100;
    Rig rig;
    std::vector<double> to_injected_ms;
    std::vector<double> stop_call_us;
    std::vector<double> to_ui_ms;
    for (int i = 0; i < DICTATIONS; ++i) {
      const Rig::Times times = rig.dictate();
      stop_call_us.push_back(std::chrono::duration<double, std::micro>(times.stop_call).count());
      to_injected_ms.push_back(std::chrono::duration<double, std::milli>(times.to_injected).count());
      to_ui_ms.push_back(std::chrono::duration<double, std::milli>(times.to_ui).count());
    }
    const auto median = [](std::vector<double> values) {
      std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
      return values[values.size() / 2];
    };
    return Medians{median(to_injected_ms), median(stop_call_us), median(to_ui_ms)};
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

void state_to_ui_ms(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(medians());
  state.counters["value"] = medians().state_to_ui_ms;
  state.SetLabel("ms");
}
BENCHMARK(state_to_ui_ms)->Iterations(1)->Repetitions(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
