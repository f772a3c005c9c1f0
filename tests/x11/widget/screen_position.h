#pragma once

#include <QWidget>

#include "x11_support.h"

namespace talvix::testing {

// Where the X server has the window's top-left corner.
inline QPoint screen_position(const QWidget& window) { return window_position(window.winId()); }

}  // namespace talvix::testing
