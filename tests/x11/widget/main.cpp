// The floating widget on a real X desktop: a private Xvfb with a window manager (openbox), as a
// user's session has one, started before the application connects.

#include <gtest/gtest.h>

#include <QApplication>

#include "desktop.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  talvix::testing::Desktop desktop;
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
