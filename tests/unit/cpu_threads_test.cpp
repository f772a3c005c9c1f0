#include "core/cpu_threads.h"

#include <gtest/gtest.h>

namespace talvix {
namespace {

TEST(CpuThreads, ThreadsFollowTheFreeCores) {
  struct Case {
    int cores;
    int busy_elsewhere;
    int threads;
  };
  const Case cases[] = {
      {2, 0, 2},  // idle machine: every core
      {2, 1, 1},  // one busy loop: the free core only
      {2, 2, 1},  // a two-threaded competitor: still one thread, never none
      {2, 9, 1},  // a build on every core
      {8, 3, 5},
      {8, -1, 8},  // nothing known about the load
      {1, 0, 1},
      {0, 0, 1},  // a system that reports no cores still transcribes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cpu_threads::for_free_cores(c.cores, c.busy_elsewhere), c.threads)
        << c.cores << " cores, " << c.busy_elsewhere << " busy elsewhere";
  }
}

TEST(CpuThreads, TheMachineIsReadable) {
  EXPECT_GE(cpu_threads::usable_cores(), 1);
  EXPECT_LE(cpu_threads::usable_cores(), 8);
  EXPECT_GE(cpu_threads::busy_elsewhere(), 0);
}

}  // namespace
}  // namespace talvix
