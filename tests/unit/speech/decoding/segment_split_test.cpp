/*
 * Checks how the tokens of one window are cut into timed segments and where the next window
 * starts. A timestamp step is 0.02 s, or two frames, so ts(50) lies 1 s, or 100 frames, into the
 * window.
 */
#include "core/speech/decoding/segment_split.h"

#include <gtest/gtest.h>

namespace talvix::whisper {
namespace {

constexpr int TB = 50364;  // timestamp_begin of a multilingual model
constexpr std::int32_t ts(int i) { return TB + i; }

TEST(SegmentSplit, CutsAtTimestampPairsAndSeeksPastTheLastCompleteSegment) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> tokens;
    std::vector<std::pair<double, double>> times;
    int next_seek;
  };
  // The window starts 10 s in (frame 1000) and holds 2500 frames.
  const Case cases[] = {
      {"unfinished last segment: the next window starts at its timestamp",
       {ts(0), 1, ts(50), ts(50), 2, ts(100), ts(100), 3}, {{10.0, 11.0}, {11.0, 12.0}}, 1000 + 200},
      {"a lone timestamp at the end: nothing after it", {ts(0), 1, ts(50), ts(50), 2, ts(100)}, {{10.0, 11.0}, {11.0, 12.0}}, 3500},
      {"no pair: one segment up to its last timestamp", {ts(5), 1, 2, ts(70)}, {{10.0, 11.4}}, 3500},
      {"no timestamps: the whole window", {1, 2}, {{10.0, 35.0}}, 3500},
  };
  for (const auto& c : cases) {
    // In the first case the last pair is at ts(100), 200 frames in, so seeking resumes at 1200 and
    // token 3 is left for the next window. Without a pair the segment starts at the window's
    // start, 10.0, although its first timestamp is ts(5).
    const WindowSplit split = split_at_timestamps(c.tokens, TB, 1000, 2500);
    ASSERT_EQ(split.segments.size(), c.times.size()) << c.name;
    for (size_t i = 0; i < c.times.size(); ++i) {
      EXPECT_DOUBLE_EQ(split.segments[i].start, c.times[i].first) << c.name;
      EXPECT_DOUBLE_EQ(split.segments[i].end, c.times[i].second) << c.name;
    }
    EXPECT_EQ(split.next_seek, c.next_seek) << c.name;
  }
}

}  // namespace
}  // namespace talvix::whisper
