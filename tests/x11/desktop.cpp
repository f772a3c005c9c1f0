/*
 * Points the environment at the new X server before starting the window manager, which needs it.
 */
#include "desktop.h"

#include <cstdlib>

namespace talvix::testing {

Desktop::Desktop() {
  ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("XDG_SESSION_TYPE");
  window_manager_.emplace();
}

}  // namespace talvix::testing
