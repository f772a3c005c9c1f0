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
using SystemTextInjector = WindowsTextInjector;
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

std::unique_ptr<WindowManager> get_window_manager() { return std::make_unique<SystemWindowManager>(); }

std::unique_ptr<TextInjector> get_text_injector() { return std::make_unique<SystemTextInjector>(); }

std::unique_ptr<HotkeyListener> get_hotkey_listener(const std::string& mode) {
  return std::make_unique<SystemHotkeyListener>(mode);
}

}  // namespace talvix::platlib
