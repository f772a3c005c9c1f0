/*
 * Checks that the usable core count stays between one and eight on any machine.
 */
#include "core/speech/cpu_threads.h"

#include <gtest/gtest.h>

namespace talvix {
namespace {

TEST(CpuThreads, OneThreadPerUsableCoreAtMostEight) {
  EXPECT_GE(cpu_threads::usable_cores(), 1);
  EXPECT_LE(cpu_threads::usable_cores(), 8);
}

}  // namespace
}  // namespace talvix
