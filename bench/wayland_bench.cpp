// The Wayland platform layer: how fast a GlobalShortcuts activation reaches the hotkey
// callback (through a stand-in portal on a private bus), and how long typing a line takes
// through the virtual keyboard of a headless sway and through the KDE portal in a virtual KWin. Run as an ordinary user (sway refuses root) on a
// private D-Bus session: bench/run does both.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "fake_portal.h"
#include "kwin_session.h"
#include "platform/wayland/platform.h"
#include "platform/wayland/remote_desktop.h"
#include "platform/wayland/virtual_keyboard.h"
#include "sway_session.h"
#include "test_support.h"
#include "x11_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// A line of 100 characters, all on a US keyboard.
const std::string HUNDRED = [] {
  const std::string line = "The quick brown fox jumps over the lazy dog, then types 100 characters into a text field. Done!";
  return line + std::string(100 - line.size(), '.');
}();

// Median over 50 activations, from the portal sending Activated until on_press runs.
void wayland_hotkey_latency_ms(benchmark::State& state) {
  std::optional<talvix::testing::FakePortal> portal;
  try {
    portal.emplace();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  std::mutex mutex;
  std::condition_variable fired_signal;
  std::optional<Clock::time_point> fired;
  talvix::testing::LogCapture log("talvix.platform.wayland");
  talvix::platform::WaylandHotkeyListener listener("toggle");
  listener.register_hotkey("ctrl+shift+space", [&] {
    std::lock_guard lock(mutex);
    fired = Clock::now();
    fired_signal.notify_one();
  });
  listener.start();
  if (!log.wait_for("GlobalShortcuts portal (")) {
    state.SkipWithError("the portal session did not start");
    return;
  }
  for (auto _ : state) {
    std::vector<double> samples;
    for (int i = 0; i < 50; ++i) {
      std::unique_lock lock(mutex);
      fired.reset();
      const auto sent = Clock::now();
      portal->press_shortcut(true);
      if (!fired_signal.wait_for(lock, std::chrono::seconds(2), [&] { return fired.has_value(); })) {
        state.SkipWithError("the hotkey did not fire");
        break;
      }
      samples.push_back(milliseconds(*fired - sent));
      lock.unlock();
      portal->press_shortcut(false);
    }
    if (samples.empty()) break;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    state.counters["value"] = samples[samples.size() / 2];
  }
  state.SetLabel("ms");
  listener.stop();
}
BENCHMARK(wayland_hotkey_latency_ms)->Iterations(1)->Unit(benchmark::kMillisecond);

// Types the line with `type` once per iteration into a Qt application running as a native
// Wayland client and reports the median time `type` took; the field must receive every line.
void report_typing(benchmark::State& state, const std::function<void(const std::string&)>& type) {
  talvix::testing::TextTarget target;
  std::vector<double> samples;
  std::string expected;
  for (auto _ : state) {
    const auto begin = Clock::now();
    type(HUNDRED);
    samples.push_back(milliseconds(Clock::now() - begin));
    expected += HUNDRED;
  }
  if (target.wait_for_text(expected) != expected) {
    state.SkipWithError(("the text field did not receive the text: " + target.text()).c_str());
    return;
  }
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  state.counters["value"] = samples[samples.size() / 2];
  state.SetLabel("ms");
}

// One typing of a 100-character line through the virtual keyboard into a Qt application running
// as a native Wayland client, until the compositor has taken every key (the new keyboard's
// settling wait included).
void wayland_inject_ms_100chars(benchmark::State& state) {
  std::optional<talvix::testing::SwaySession> sway;
  try {
    sway.emplace();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const talvix::testing::ScopedEnv platform("QT_QPA_PLATFORM", "wayland");
  report_typing(state, [](const std::string& text) { talvix::platform::type_with_virtual_keyboard(text); });
}
BENCHMARK(wayland_inject_ms_100chars)->Iterations(5)->Unit(benchmark::kMillisecond);

// The same line through Plasma's RemoteDesktop portal (KWin 5.27 in its virtual backend with the
// KDE portal, which D-Bus starts), keysym by keysym, until the portal has taken every key; the
// session starts before the timing.
void wayland_inject_ms_100chars_kde_portal(benchmark::State& state) {
  std::optional<talvix::testing::KwinSession> kwin;
  try {
    kwin.emplace();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const talvix::testing::TempDir data;
  const talvix::testing::ScopedEnv data_home("XDG_DATA_HOME", data.path().string());
  const talvix::testing::ScopedEnv platform("QT_QPA_PLATFORM", "wayland");
  talvix::platform::RemoteDesktopKeyboard keyboard;
  try {
    talvix::testing::run_on_worker([&] { keyboard.type(" "); });
  } catch (const std::exception& e) {
    state.SkipWithError((std::string("no KDE portal keyboard: ") + e.what()).c_str());
    return;
  }
  report_typing(state, [&keyboard](const std::string& text) {
    talvix::testing::run_on_worker([&] { keyboard.type(text); });
  });
}
BENCHMARK(wayland_inject_ms_100chars_kde_portal)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  QCoreApplication application(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
