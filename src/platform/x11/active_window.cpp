// Which X11 window has the focus, and giving it back, through the window manager's
// _NET_ACTIVE_WINDOW (EWMH): asking it, rather than setting the focus directly, keeps its
// focus order and stacking right.

#include <exception>

#include "core/base/log.h"
#include "platform/x11/display.h"
#include "platform/x11/platform.h"

// Last: Xlib's macros (None, Bool, ...) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace talvix::platform {
namespace {

auto x11_active_window_logger() { return log::get("talvix.platform.x11"); }

// A pager's request: the window manager honours it without the focus-stealing checks it
// applies to ordinary applications.
constexpr long SOURCE_PAGER = 2;

}  // namespace

std::uint64_t LinuxWindowManager::active_window() {
  try {
    const DisplayPtr display = open_x_display();
    const Atom active = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), active, 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &remaining, &data);
    std::uint64_t window = 0;
    if (status == Success && type == XA_WINDOW && format == 32 && count == 1) {
      window = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return window;
  } catch (const std::exception& e) {
    x11_active_window_logger()->debug("No active window known: {}", e.what());
    return 0;
  }
}

void LinuxWindowManager::activate_window(std::uint64_t window) {
  if (window == 0) return;
  try {
    const DisplayPtr display = open_x_display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = SOURCE_PAGER;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display.get());
  } catch (const std::exception& e) {
    x11_active_window_logger()->debug("Could not give the focus back: {}", e.what());
  }
}

}  // namespace talvix::platform
