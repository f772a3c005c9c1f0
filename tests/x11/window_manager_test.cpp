// The Linux window manager against Xvfb: the window properties it sets, and that the widget
// leaves the keyboard focus where it was when it is shown and clicked.

#include <vector>

#include <QWidget>
#include <QWindow>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/x11/platform.h"
#include "x11_support.h"

// Last: Xlib's macros (None, Bool, ...) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace talvix::platform {
namespace {

using ::testing::Contains;
using ::testing::Not;
using talvix::testing::atom_property;
using talvix::testing::LogCapture;
using talvix::testing::settle;
using talvix::testing::TextTarget;
using talvix::testing::wait_until;
using talvix::testing::xdotool;

bool accepts_input(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  XWMHints* hints = XGetWMHints(display, window);
  const bool input = !hints || !(hints->flags & InputHint) || hints->input;
  if (hints) XFree(hints);
  XCloseDisplay(display);
  return input;
}

std::unique_ptr<QWidget> shown_widget(bool with_hints) {
  auto widget = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
  widget->setGeometry(700, 500, 200, 120);
  widget->show();
  if (with_hints) {
    LinuxWindowManager manager;
    manager.apply_always_on_top(widget.get());
    manager.apply_no_focus_steal(widget.get());
    manager.apply_rounded_corners(widget.get(), 12);
  }
  return widget;
}

TEST(X11WindowManagerTest, MarksTheWidgetTopmostUtilityAndNotFocusable) {
  LogCapture log("talvix.platform.x11");
  auto widget = shown_widget(true);
  EXPECT_TRUE(widget->isVisible());
  const auto window = widget->winId();
  EXPECT_TRUE(wait_until([&] { return !atom_property(window, "_NET_WM_WINDOW_TYPE").empty(); }));
  EXPECT_THAT(atom_property(window, "_NET_WM_WINDOW_TYPE"), Contains("_NET_WM_WINDOW_TYPE_UTILITY"));
  EXPECT_THAT(atom_property(window, "_NET_WM_STATE"), Contains("_NET_WM_STATE_ABOVE"));
  EXPECT_FALSE(accepts_input(window));
  EXPECT_EQ(log.text(), "");
}

TEST(X11WindowManagerTest, ShowingAndClickingLeavesTheFocusInTheTargetApplication) {
  // Without the hints the same widget takes the focus: that shows the check can see a theft.
  for (const bool with_hints : {false, true}) {
    SCOPED_TRACE(with_hints ? "with hints" : "without hints");
    TextTarget target;
    auto widget = shown_widget(with_hints);
    ASSERT_TRUE(wait_until([&] { return widget->windowHandle() && widget->windowHandle()->isExposed(); }));
    ASSERT_TRUE(xdotool({"mousemove", "760", "560", "click", "1"}));
    if (with_hints) {
      settle();
      EXPECT_TRUE(target.has_focus());
    } else {
      EXPECT_TRUE(wait_until([&] { return !target.has_focus(); }));
    }
  }
}

TEST(X11WindowManagerTest, NoWindowIsAWarningForFocusAndAnErrorForTopmost) {
  LinuxWindowManager manager;
  LogCapture log("talvix.platform.x11");
  manager.apply_no_focus_steal(nullptr);
  manager.apply_rounded_corners(nullptr, 10);
  EXPECT_EQ(log.text(), "[warning] apply_no_focus_steal failed: no window given\n");
  EXPECT_THROW(manager.apply_always_on_top(nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace talvix::platform
