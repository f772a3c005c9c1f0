#include <exception>
#include <stdexcept>

#include <QWidget>

#include "core/base/log.h"
#include "platform/x11/platform.h"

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

void LinuxWindowManager::apply_always_on_top(QWidget* window) {
  QWidget& widget = require(window);
  set_window_flags(widget, widget.windowFlags() | Qt::WindowStaysOnTopHint);
}

void LinuxWindowManager::apply_no_focus_steal(QWidget* window) {
  try {
    QWidget& widget = require(window);
    widget.setAttribute(Qt::WA_ShowWithoutActivating);
    // Qt::Tool is the utility window type (_NET_WM_WINDOW_TYPE_UTILITY on X11).
    set_window_flags(widget, (widget.windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool | Qt::WindowDoesNotAcceptFocus);
  } catch (const std::exception& e) {
    log::get("talvix.platform.x11")->warn("apply_no_focus_steal failed: {}", e.what());
  }
}

void LinuxWindowManager::apply_rounded_corners(QWidget*, int) {}

}  // namespace talvix::platform
