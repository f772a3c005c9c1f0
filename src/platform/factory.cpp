#include "platform/factory.h"

// Only the current system's implementation is compiled in.
#if defined(_WIN32)
#include "platform/windows/platform.h"
#elif defined(__APPLE__)
#include "platform/macos/platform.h"
#else
#include <mutex>

#include "core/base/log.h"
#include "platform/wayland/platform.h"
#include "platform/x11/platform.h"
#endif

namespace talvix::platform {

#if defined(_WIN32)
using SystemWindowManager = WindowsWindowManager;
using SystemTextInjector = QueuedWindowsTextInjector;
using SystemHotkeyListener = WindowsHotkeyListener;
#elif defined(__APPLE__)
using SystemWindowManager = MacOSWindowManager;
using SystemTextInjector = MacOSTextInjector;
using SystemHotkeyListener = MacOSHotkeyListener;
#endif

#if defined(_WIN32) || defined(__APPLE__)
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
#else
namespace {

// The session decides once for the whole run, and says so once.
bool use_wayland() {
  static const bool wayland = wayland_session();
  static std::once_flag logged;
  std::call_once(logged, [] {
    log::get("talvix.platform")->info(wayland ? "Wayland session: hotkey and typing through the desktop's portals, "
                                               "the compositor's virtual keyboard or bound commands"
                                             : "X11 session: hotkey through X RECORD, typing through X11");
  });
  return wayland;
}

}  // namespace

// The widget is an X11 window in both sessions (XWayland on Wayland).
std::unique_ptr<WindowManager> get_window_manager() { return std::make_unique<LinuxWindowManager>(); }

std::unique_ptr<TextInjector> get_text_injector() {
  if (use_wayland()) return std::make_unique<WaylandTextInjector>(inject_on_x11);
  return std::make_unique<LinuxTextInjector>();
}

std::unique_ptr<HotkeyListener> get_hotkey_listener(const std::string& mode) {
  if (use_wayland()) return std::make_unique<WaylandHotkeyListener>(mode);
  return std::make_unique<LinuxHotkeyListener>(mode);
}
#endif

}  // namespace talvix::platform
