// The floating widget on a real X desktop: a private Xvfb with a window manager (openbox), as a
// user's session has one, started before the application connects.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>

#include "window_manager_session.h"
#include "xvfb_server.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  talvix::testing::XvfbServer xvfb;
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("XDG_SESSION_TYPE");
  talvix::testing::WindowManagerSession openbox;
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
