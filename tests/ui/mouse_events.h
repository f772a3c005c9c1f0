#pragma once
// Mouse input delivered straight to a widget, as Qt hands it on from the window system.

#include <optional>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QWidget>

namespace talvix::testing {

// `global` stands in for where the pointer is on the screen when it is not where the widget
// is mapped (a drag that leaves the widget).
inline void send_mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
                       std::optional<QPoint> global = {}) {
  QMouseEvent event(type, QPointF(at), QPointF(global.value_or(target->mapToGlobal(at))), button, held, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// The way a right click reaches a widget: the context-menu event, passed up to whoever handles it.
inline void right_click(QWidget* target, QPoint at = QPoint(2, 2)) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
  QApplication::sendEvent(target, &event);
}

}  // namespace talvix::testing
