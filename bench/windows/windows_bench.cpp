// The Windows layer's speed under Wine, one figure per run, printed as "NAME VALUE" (the median
// of its samples, in milliseconds):
//   windows_bench hotkey   win_hotkey_latency_ms: the default hotkey sent with SendInput until
//                          the listener's callback runs (RegisterHotKey path)
//   windows_bench inject   win_inject_ms_100chars: inject() of 100 characters, until the call
//                          returns with every key handed to the system; and
//                          win_inject_delivered_ms_100chars: until all of them are in another
//                          program's edit control (that program's own work under Wine included)
// bench/run starts it through bench_windows, which runs it on the private Wine desktop.

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/hotkey_listener.h"
#include "platform/windows/text_injector.h"
#include "test_desktop.h"

namespace {

using namespace talvix::platform;
using namespace talvix::platform::testing;

double now_ms() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double hotkey_latency_ms() {
  const TargetWindow target;
  LogLines log;
  HANDLE called = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  WindowsHotkeyListener listener("toggle");
  listener.register_hotkey("ctrl+shift+space", [called] { SetEvent(called); });
  listener.start();
  if (!log.wait_for("RegisterHotKey registered")) throw std::runtime_error("the hotkey was not registered");
  std::vector<double> samples;
  for (int i = 0; i < 30; ++i) {
    const double start = now_ms();
    send_user_keys({{VK_LCONTROL, true}, {VK_LSHIFT, true}, {VK_SPACE, true}});
    if (WaitForSingleObject(called, 2000) != WAIT_OBJECT_0) throw std::runtime_error("the hotkey callback did not run");
    samples.push_back(now_ms() - start);
    send_user_keys({{VK_SPACE, false}, {VK_LSHIFT, false}, {VK_LCONTROL, false}});
    Sleep(20);
  }
  listener.stop();
  CloseHandle(called);
  return median(samples);
}

struct InjectionTimes {
  double returned_ms;
  double delivered_ms;
};

InjectionTimes inject_ms_100chars() {
  const TargetWindow target;
  WindowsTextInjector injector;
  std::string text;
  while (text.size() < 100) text += "The quick brown fox jumps over the lazy dog. ";
  text.resize(100);
  std::vector<double> returned, delivered;
  for (int i = 0; i < 15; ++i) {
    target.clear();
    const double start = now_ms();
    injector.inject(text);
    returned.push_back(now_ms() - start);
    const double deadline = start + 10000;
    while (target.text().size() < text.size()) {
      if (now_ms() > deadline) throw std::runtime_error("the typed text did not arrive");
      Sleep(1);
    }
    delivered.push_back(now_ms() - start);
  }
  return {median(returned), median(delivered)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string figure = argc > 1 ? argv[1] : "";
  try {
    if (figure == "hotkey") std::printf("win_hotkey_latency_ms %.3f\n", hotkey_latency_ms());
    else if (figure == "inject") {
      const auto times = inject_ms_100chars();
      std::printf("win_inject_ms_100chars %.3f\nwin_inject_delivered_ms_100chars %.3f\n", times.returned_ms,
                  times.delivered_ms);
    } else {
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "windows_bench %s: %s\n", figure.c_str(), e.what());
    return 1;
  }
  return 0;
}
