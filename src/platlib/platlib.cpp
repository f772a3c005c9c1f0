#include "platlib/platlib.h"

// Only the current system's implementation is compiled in.
#if defined(_WIN32)
#include "platlib/windows.h"
#elif defined(__APPLE__)
#include "platlib/macos.h"
#else
#include "platlib/linux.h"
#endif

namespace talvix::platlib {

#if defined(_WIN32)
using SystemWindowManager = WindowsWindowManager;
using SystemTextInjector = QueuedWindowsTextInjector;
using SystemHotkeyListener = WindowsHotkeyListener;
#elif defined(__APPLE__)
using SystemWindowManager = MacOSWindowManager;
using SystemTextInjector = MacOSTextInjector;
using SystemHotkeyListener = MacOSHotkeyListener;
#else
using SystemWindowManager = LinuxWindowManager;
using SystemTextInjector = LinuxTextInjector;
using SystemHotkeyListener = LinuxHotkeyListener;
#endif

namespace {

// The Windows layer logs through a sink of its own until it is connected to the program's log.
void prepare_system_layer() {
#if defined(_WIN32)
  route_windows_log();
#endif
}

}  // namespace

std::unique_ptr<WindowManager> get_window_manager() {
  prepare_system_layer();
  return std::make_unique<SystemWindowManager>();
}

std::unique_ptr<TextInjector> get_text_injector() {
  prepare_system_layer();
  return std::make_unique<SystemTextInjector>();
}

std::unique_ptr<HotkeyListener> get_hotkey_listener(const std::string& mode) {
  prepare_system_layer();
  return std::make_unique<SystemHotkeyListener>(mode);
}

}  // namespace talvix::platlib
