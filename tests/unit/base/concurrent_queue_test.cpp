/*
 * Checks that the queue hands items over in the order they were put, both when drained at once and
 * when taken singly while another thread produces. Draining an empty queue returns at once,
 * whereas a timed take waits and gives an empty optional when its time runs out.
 */
#include "core/base/concurrent_queue.h"

#include <thread>

#include <gtest/gtest.h>

namespace talvix {
namespace {

TEST(ConcurrentQueueTest, TakeAllDrainsInOrderWithoutBlocking) {
  ConcurrentQueue<int> queue;
  EXPECT_TRUE(queue.take_all().empty());
  for (int i = 0; i < 3; ++i) queue.put(i);
  EXPECT_EQ(queue.take_all(), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(queue.empty());
  EXPECT_FALSE(queue.try_take().has_value());
}

TEST(ConcurrentQueueTest, TakeAllIntoABufferReplacesItsContents) {
  ConcurrentQueue<int> queue;
  std::vector<int> buffer{7, 8, 9};
  queue.take_all(buffer);
  EXPECT_TRUE(buffer.empty());
  for (int i = 0; i < 3; ++i) queue.put(i);
  queue.take_all(buffer);
  EXPECT_EQ(buffer, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(queue.empty());
}

TEST(ConcurrentQueueTest, TakeWaitsForAProducerOrTimesOut) {
  ConcurrentQueue<int> queue;
  EXPECT_FALSE(queue.take(std::chrono::milliseconds(10)).has_value());
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) queue.put(i);
  });
  int expected = 0;
  while (expected < 1000) {
    auto item = queue.take(std::chrono::seconds(5));
    ASSERT_TRUE(item.has_value());
    // Comparing with a running count catches a lost, repeated or reordered item at the first place
    // it happens.
    EXPECT_EQ(*item, expected++);
  }
  producer.join();
}

}  // namespace
}  // namespace talvix
