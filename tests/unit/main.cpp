#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/speech/openmp_wait.h"

int main(int argc, char** argv) {
  // whisper.cpp runs here as in the program: with libgomp's default waiting, two test programs
  // side by side on two cores spin against each other, and a 15 s case took 110 s.
  talvix::openmp_wait::adopt(argv);
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
