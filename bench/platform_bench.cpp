// The Linux platform layer against a private Xvfb: how fast the hotkey reaches its callback,
// how fast the listener stops, and how long typing a line through xdotool takes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/x11/platform.h"
#include "x11_support.h"
#include "xvfb_server.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;
using talvix::platform::LinuxHotkeyListener;
using talvix::platform::LinuxTextInjector;

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Median over 50 presses of the default hotkey's last key, from sending the key event to the
// X server until on_press runs (one request round trip included).
void hotkey_latency_ms(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable fired_signal;
  std::optional<Clock::time_point> fired;
  LinuxHotkeyListener listener("toggle");
  listener.register_hotkey("ctrl+shift+space", [&] {
    std::lock_guard lock(mutex);
    fired = Clock::now();
    fired_signal.notify_one();
  });
  listener.start();

  Display* display = XOpenDisplay(nullptr);
  const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  const KeyCode space = XKeysymToKeycode(display, XK_space);
  XTestFakeKeyEvent(display, ctrl, True, CurrentTime);
  XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XSync(display, False);
  for (auto _ : state) {
    std::vector<double> samples;
    for (int i = 0; i < 50; ++i) {
      std::unique_lock lock(mutex);
      fired.reset();
      const auto sent = Clock::now();
      XTestFakeKeyEvent(display, space, True, CurrentTime);
      // A round trip: Xvfb handles a fake key only in its next request cycle.
      XSync(display, False);
      if (!fired_signal.wait_for(lock, std::chrono::seconds(2), [&] { return fired.has_value(); })) {
        state.SkipWithError("the hotkey did not fire");
        break;
      }
      samples.push_back(milliseconds(*fired - sent));
      lock.unlock();
      XTestFakeKeyEvent(display, space, False, CurrentTime);
      XSync(display, False);
    }
    if (samples.empty()) break;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    state.counters["value"] = samples[samples.size() / 2];
  }
  state.SetLabel("ms");
  XTestFakeKeyEvent(display, shift, False, CurrentTime);
  XTestFakeKeyEvent(display, ctrl, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  listener.stop();
}
BENCHMARK(hotkey_latency_ms)->Iterations(1)->Unit(benchmark::kMillisecond);

// How long stop() of a started listener takes (its thread ends and its connections close).
void hotkey_stop_ms(benchmark::State& state) {
  for (auto _ : state) {
    LinuxHotkeyListener listener("toggle");
    listener.register_hotkey("ctrl+shift+space", [] {});
    listener.start();
    const auto begin = Clock::now();
    listener.stop();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
  }
}
BENCHMARK(hotkey_stop_ms)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// One inject() of a 100-character line, typed by xdotool into the focused test application.
void inject_ms_100chars(benchmark::State& state) {
  talvix::testing::TextTarget target;
  const std::string line = "The quick brown fox jumps over the lazy dog, then types 100 characters into a text field. Done!";
  const std::string hundred = line + std::string(100 - line.size(), '.');
  LinuxTextInjector injector;
  for (auto _ : state) injector.inject(hundred);
}
BENCHMARK(inject_ms_100chars)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  talvix::testing::XvfbServer xvfb;
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
