/*
 * Checks the record of the program's own input that all threads share: a scope counts as open
 * while it lives and as ended afterwards, and each living OwnInputEndWatch is called at every end.
 * The record outlasts a single test, so the fixture compares it with its state at the start.
 */
#include "platform/x11/own_input.h"

#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace talvix::platform {
namespace {

// Counts relative to where the test began: other tests may have closed scopes before.
struct Counts {
  unsigned open;
  unsigned ended;
  bool operator==(const Counts&) const = default;
};

class OwnInputTest : public ::testing::Test {
 protected:
  Counts counts() const {
    const OwnInputState now = own_input_state();
    // Only the ended count is relative; the open count is taken as it is and has to start at 0.
    return {now.open, now.ended - start_.ended};
  }
  const OwnInputState start_ = own_input_state();
};

TEST_F(OwnInputTest, CountsOpenAndEndedScopesOfEveryThread) {
  ASSERT_EQ(start_.open, 0u);
  {
    const OwnInputScope outer;
    EXPECT_EQ(counts(), (Counts{1, 0}));
    {
      const OwnInputScope inner;
      EXPECT_EQ(counts(), (Counts{2, 0}));
    }
    EXPECT_EQ(counts(), (Counts{1, 1}));
  }
  EXPECT_EQ(counts(), (Counts{0, 2}));

  std::optional<OwnInputScope> on_this_thread(std::in_place);
  std::thread([] { const OwnInputScope on_another_thread; }).join();
  EXPECT_EQ(counts(), (Counts{1, 3}));
  on_this_thread.reset();
  EXPECT_EQ(counts(), (Counts{0, 4}));
}

// A hook woken by an end must find it counted already.
TEST_F(OwnInputTest, EveryWatchIsToldOfEachEndOnceItIsCounted) {
  std::vector<Counts> first_told;
  OwnInputEndWatch first([&] { first_told.push_back(counts()); });
  {
    // Declared before its watch, so it is destroyed after the watch that writes to it.
    std::vector<Counts> second_told;
    OwnInputEndWatch second([&] { second_told.push_back(counts()); });
    {
      const OwnInputScope outer;
      { const OwnInputScope inner; }
    }
    EXPECT_EQ(second_told, (std::vector<Counts>{{1, 1}, {0, 2}}));
  }
  std::thread([] { const OwnInputScope on_another_thread; }).join();
  // The first watch outlives the second and also hears of the end on the other thread.
  EXPECT_EQ(first_told, (std::vector<Counts>{{1, 1}, {0, 2}, {0, 3}}));
}

}  // namespace
}  // namespace talvix::platform
