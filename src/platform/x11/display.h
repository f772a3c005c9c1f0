#pragma once
// Connections to the X server for the hotkey hook and the key synthesiser.

#include <memory>

#include <X11/Xlib.h>

namespace talvix::platform {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A new connection to the display named by DISPLAY. Throws std::runtime_error saying why there
// is none; in a Wayland session without X11 it also logs, once per process, what that means.
DisplayPtr open_x_display();

}  // namespace talvix::platform
