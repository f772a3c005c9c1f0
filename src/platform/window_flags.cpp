#include "platform/window_flags.h"

#include <stdexcept>

#include <QWidget>

namespace talvix::platform {
namespace {

QWidget& require(QWidget* window) {
  if (!window) throw std::invalid_argument("no window given");
  return *window;
}

// Changing the flags of a shown window hides it; show it again (without activating it, once
// WA_ShowWithoutActivating is set).
void set_window_flags(QWidget& window, Qt::WindowFlags flags) {
  const bool visible = window.isVisible();
  window.setWindowFlags(flags);
  if (visible) window.show();
}

}  // namespace

void set_stays_on_top(QWidget* window) {
  QWidget& widget = require(window);
  set_window_flags(widget, widget.windowFlags() | Qt::WindowStaysOnTopHint);
}

void make_non_activating_utility(QWidget* window) {
  QWidget& widget = require(window);
  widget.setAttribute(Qt::WA_ShowWithoutActivating);
  // Qt::Tool is the utility window type (_NET_WM_WINDOW_TYPE_UTILITY on X11, a panel on macOS).
  set_window_flags(widget, (widget.windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool | Qt::WindowDoesNotAcceptFocus);
}

}  // namespace talvix::platform
