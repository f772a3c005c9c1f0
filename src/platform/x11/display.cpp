/*
 * Opens a separate X connection per call, closed by the returned DisplayPtr, or throws with the
 * reason. The environment decides whether a failure also counts as a Wayland session without X11,
 * which is logged as a warning.
 */
#include "platform/x11/display.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/base/log.h"

namespace talvix::platform {
namespace {

bool wayland_session() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Either sign is enough, but an empty WAYLAND_DISPLAY counts as unset.
  return (session && std::string_view(session) == "wayland") || (wayland && *wayland);
}

void note_wayland_without_x11() {
  static std::once_flag once;
  std::call_once(once, [] {
    log::get("talvix.platform.x11")
        ->warn("Wayland session without X11 access: the global hotkey and typing into other applications need "
               "X11 (XWayland); they are unavailable");
  });
}

}  // namespace

DisplayPtr open_x_display() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    if (wayland_session()) {
      note_wayland_without_x11();
      throw std::runtime_error("no X display: this Wayland session offers no X11 (DISPLAY is not set)");
    }
    throw std::runtime_error("no X display: DISPLAY is not set");
  }
  DisplayPtr display(XOpenDisplay(name));
  if (!display) {
    // DISPLAY can name a server that does not answer, so the Wayland hint is needed here as well.
    if (wayland_session()) note_wayland_without_x11();
    throw std::runtime_error(std::string("cannot open the X display '") + name + "'");
  }
  return display;
}

}  // namespace talvix::platform
