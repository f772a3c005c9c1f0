#include <gtest/gtest.h>

#include <QApplication>

// A GUI application object: the window manager's tests need widgets, the clipboard a GUI. Drawn
// off screen, also when ctest lists the tests.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
