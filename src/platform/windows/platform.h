#pragma once
// The platform layer on Windows, as the program uses it. The Win32 work lives in the
// toolkit-free windows_* modules (built and tested under Wine); this adapter hands them the
// widget's native handle, runs injections on the injection thread and writes their log lines
// to the program's log.
//
// Built on Windows only; on this project's build machines it is written, not compiled (there is
// no Qt for MinGW here): see "Building on Windows" in the README.

#include <memory>
#include <string>

#include "platform/base.h"
#include "platform/windows/hotkey_listener.h"
#include "platform/windows/text_injector.h"

namespace talvix::platform {

// Sends the Windows layer's log lines to the logger "talvix.platform.windows"; once is enough.
void route_windows_log();

// Topmost, never activated by a click, out of the taskbar, rounded by a window region.
class WindowsWindowManager final : public WindowManager {
 public:
  void apply_always_on_top(QWidget* window) override;
  void apply_no_focus_steal(QWidget* window) override;
  void apply_rounded_corners(QWidget* window, int radius) override;
  std::uint64_t active_window() override;
  void activate_window(std::uint64_t window) override;
};

// WindowsTextInjector on the injection thread: a call on the UI thread returns at once.
class QueuedWindowsTextInjector final : public TextInjector {
 public:
  void inject(const std::string& text) override;

 private:
  std::shared_ptr<WindowsTextInjector> injector_ = std::make_shared<WindowsTextInjector>();
};

}  // namespace talvix::platform
