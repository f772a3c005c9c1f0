// The real program end to end: a private X desktop (Xvfb with openbox) for the whole run. The
// suite runs under tests/audio/virtual_mic, whose default microphone speaks a known sentence.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "desktop.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  talvix::testing::Desktop desktop;
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
