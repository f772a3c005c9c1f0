#include "core/speech/encoder_window.h"

#include <gtest/gtest.h>

namespace talvix {
namespace {

TEST(EncoderWindow, FitsRecordingsOfThreeSecondsAndMore) {
  struct Case {
    double seconds;
    int frames;
  };
  const Case cases[] = {
      {0.0, 0},     {1.5, 0},    {2.99, 0},  // short: the whole window
      {3.0, 320},                            // 150 + 150 frames, up to a step of 64
      {5.0, 448},   {12.0, 768},
      {25.0, 1408},                          // 1400 frames, just below the whole window
      {26.0, 1472}, {26.5, 0},   {30.0, 0},  {95.0, 0},  // 26.5 s: the fitted window would reach the whole one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoder_window::frames_for(static_cast<std::size_t>(c.seconds * 16000)), c.frames) << c.seconds << " s";
  }
}

}  // namespace
}  // namespace talvix
