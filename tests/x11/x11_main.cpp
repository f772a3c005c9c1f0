// The platform tests against a real X server: a private Xvfb for the whole run, and a GUI
// application on it so that the clipboard works as in the program.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>

#include "xvfb_server.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  talvix::testing::XvfbServer xvfb;
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("XDG_SESSION_TYPE");
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
