#include <string>

#include <QGuiApplication>

#include "platform/compositing.h"

// Last: Xlib's macros (None, Bool, ...) clash with Qt's headers.
#include <X11/Xlib.h>

namespace talvix::platform {

bool translucent_windows_supported() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  // Wayland compositors always blend, and so does drawing off screen.
  if (!display) return true;
  // A compositing manager owns this selection for the screen it manages (EWMH).
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != 0;
}

}  // namespace talvix::platform
