#include "ui/components/waveform.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include <QImage>

#include "ui/theme.h"

namespace talvix::ui {
namespace {

using W = WaveformDisplay;

constexpr double tilt(int i) { return 1.1 - 0.2 * i / 29; }

SpectrumFrame uniform(float value) {
  SpectrumFrame frame;
  frame.fill(value);
  return frame;
}

QRgb rgb(const char* hex) { return QColor(hex).rgb(); }
QRgb bg() { return QColor(QString::fromStdString(theme::BG())).rgb(); }

struct Fed {
  AmplitudeQueuePtr queue = std::make_shared<AmplitudeQueue>();
  W display;
  explicit Fed(bool compact = true) : display(nullptr, queue, compact) {}
  void frame(std::optional<SpectrumFrame> item) {
    queue->put(item);
    display._animate();
  }
};

TEST(WaveformTest, TheCanvasSizesFollowTheLayout) {
  EXPECT_EQ(W(nullptr, nullptr, true).size(), QSize(178, 28));
  EXPECT_EQ(W(nullptr, nullptr, false).size(), QSize(178, 74));
  W compact(nullptr, nullptr, true);
  EXPECT_EQ(compact.segment_rect(0, 0), QRect(0, 21, 4, 3));
  EXPECT_EQ(compact.segment_rect(1, 4), QRect(6, 5, 4, 3));
  EXPECT_EQ(compact.marker_rect(29), QRect(174, 1, 4, 3));
  W full(nullptr, nullptr, false);
  EXPECT_EQ(full.segment_rect(0, 0), QRect(0, 33, 4, 3));
  EXPECT_EQ(full.segment_rect(0, 6), QRect(0, 9, 4, 3));
  EXPECT_EQ(full.marker_rect(0), QRect(0, 5, 4, 3));
}

TEST(WaveformTest, OnlyTheNewestWaitingSpectrumCounts) {
  Fed backlog, single;
  backlog.display.set_active(true);
  single.display.set_active(true);
  backlog.queue->put(uniform(50.0f));
  backlog.queue->put(uniform(0.2f));
  backlog.queue->put(std::nullopt);
  backlog.queue->put(uniform(3.0f));
  backlog.queue->put(std::nullopt);  // an end marker after it does not hide it
  backlog.display._animate();
  single.frame(uniform(3.0f));
  EXPECT_TRUE(backlog.queue->empty());
  EXPECT_EQ(backlog.display.smooth(), single.display.smooth());
  EXPECT_EQ(backlog.display.band_max(), single.display.band_max());
  EXPECT_EQ(backlog.display.noise_floor(), single.display.noise_floor());
  EXPECT_EQ(backlog.display.global_max(), single.display.global_max());
}

TEST(WaveformTest, AnEndMarkerAloneIsAFrameWithoutSpectrum) {
  Fed marker;
  W without_queue(nullptr, nullptr, true);
  marker.display.set_active(true);
  without_queue.set_active(true);
  marker.frame(std::nullopt);
  without_queue._animate();
  EXPECT_EQ(marker.display.smooth(), without_queue.smooth());
  EXPECT_EQ(marker.display.global_max(), 0.001);
}

TEST(WaveformTest, ActiveWithoutSoundRestsOnTheBreathingFloor) {
  Fed silent;
  W without_queue(nullptr, nullptr, true);
  silent.display.set_active(true);
  without_queue.set_active(true);
  for (int frame = 0; frame < 300; ++frame) {
    silent.frame(uniform(0.0f));
    without_queue._animate();
    for (const W* display : {&silent.display, &without_queue}) {
      for (int i = 0; i < W::N_BARS; ++i) {
        ASSERT_GE(display->smooth()[i], 1.0 - 1e-9);
        ASSERT_LE(display->smooth()[i], 2.5 + 1e-9);
        for (int j = 1; j < W::N_SEGS_C; ++j) ASSERT_EQ(display->segment_color(i, j), bg());
      }
    }
  }
}

TEST(WaveformTest, TheFirstSpectrumAfterActivationRisesByTheGatesAndTilt) {
  Fed fed;
  fed.display.set_active(true);
  // Loud even bands; quiet odd bands, which open their gate only where it is low enough
  // (0.05 > 0.1 - 0.08 * i / 29 from bar 19 on).
  SpectrumFrame frame;
  for (int i = 0; i < W::N_BARS; ++i) frame[i] = i % 2 == 0 ? 1.0f : 0.05f;
  fed.frame(frame);
  const double start = W::IDLE_BASE_C;
  const double breathing = W::IDLE_BASE_C + 1.5 * 0.5;  // tick 0
  for (int i = 0; i < W::N_BARS; ++i) {
    const bool open = i % 2 == 0 || i >= 19;
    const double expected = open ? start + (std::min(20.0, 20.0 * tilt(i)) - start) * W::LERP_UP : breathing;
    EXPECT_NEAR(fed.display.smooth()[i], expected, 1e-9) << i;
  }
  EXPECT_NEAR(fed.display.global_max(), 1.0, 1e-9);
  EXPECT_NEAR(fed.display.noise_floor()[0], 0.003, 1e-9);
  EXPECT_NEAR(fed.display.band_max()[0], 1.0 - 0.003 * 1.2, 1e-6);
}

TEST(WaveformTest, CompactBarsStopAtTwentyAndLeaveTheMarkerDark) {
  Fed fed;
  fed.display.set_active(true);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> loudness(0.0f, 100.0f);
  for (int frame = 0; frame < 400; ++frame) {
    SpectrumFrame spectrum;
    for (float& band : spectrum) band = loudness(random);
    fed.frame(frame % 2 ? std::optional<SpectrumFrame>() : spectrum);
    for (int i = 0; i < W::N_BARS; ++i) {
      ASSERT_LE(fed.display.smooth()[i], 20.0);
      ASSERT_EQ(fed.display.marker_color(i), bg());
    }
  }
}

TEST(WaveformTest, FullBarsReachTheRedMarker) {
  Fed fed(false);
  fed.display.set_active(true);
  for (int frame = 0; frame < 20; ++frame) fed.frame(uniform(5.0f));
  EXPECT_NEAR(fed.display.smooth()[0], 32.0, 0.01);
  EXPECT_GT(fed.display.peak()[0], 30.85);
  EXPECT_EQ(fed.display.marker_color(0), rgb("#ef4444"));
  EXPECT_EQ(fed.display.segment_color(0, 6), rgb("#ef4444"));
  EXPECT_EQ(fed.display.segment_color(0, 4), rgb("#f59e0b"));
  EXPECT_EQ(fed.display.segment_color(0, 0), rgb("#22c55e"));
}

TEST(WaveformTest, TheIdleWaveIsLowAndStrongestInTheMiddle) {
  W display(nullptr, nullptr, true);
  std::array<double, W::N_BARS> highest{};
  for (int frame = 0; frame < 600; ++frame) {
    display._animate();
    for (int i = 0; i < W::N_BARS; ++i) {
      ASSERT_LE(display.smooth()[i], 8.0);
      if (frame > 200) highest[i] = std::max(highest[i], display.smooth()[i]);
      ASSERT_EQ(display.segment_color(i, 2), bg());
      ASSERT_EQ(display.marker_color(i), bg());
    }
  }
  EXPECT_EQ(std::max_element(highest.begin(), highest.end()) - highest.begin(), 15);
}

// Idle, a wake-up takes three frames at once, so the wave moves as it would at the full rate;
// recording wakes at the full rate and takes one frame per wake-up.
TEST(WaveformTest, TheIdleDisplayWakesLessOftenWithoutChangingTheWave) {
  W woken(nullptr, nullptr, true), framed(nullptr, nullptr, true);
  EXPECT_EQ(woken.frame_interval_ms(), 3 * W::ANIM_MS);
  for (int wake = 0; wake < 40; ++wake) {
    woken._on_frame_timer();
    for (int frame = 0; frame < 3; ++frame) framed._animate();
  }
  EXPECT_EQ(woken.smooth(), framed.smooth());
  for (int i = 0; i < W::N_BARS; ++i) EXPECT_EQ(woken.segment_color(i, 0), framed.segment_color(i, 0));

  woken.set_active(true);
  framed.set_active(true);
  EXPECT_EQ(woken.frame_interval_ms(), W::ANIM_MS);
  woken._on_frame_timer();
  framed._animate();
  EXPECT_EQ(woken.smooth(), framed.smooth());

  woken.set_active(false);
  EXPECT_EQ(woken.frame_interval_ms(), 3 * W::ANIM_MS);
}

TEST(WaveformTest, DeactivatingForgetsTheLevelsAndEasesIntoTheIdleWave) {
  Fed fed;
  fed.display.set_active(true);
  for (int frame = 0; frame < 20; ++frame) fed.frame(uniform(4.0f));
  fed.display.set_active(false);
  EXPECT_EQ(fed.display.global_max(), 0.001);
  for (int i = 0; i < W::N_BARS; ++i) {
    EXPECT_EQ(fed.display.band_max()[i], 0.001);
    EXPECT_EQ(fed.display.noise_floor()[i], 0.0);
  }
  for (int frame = 0; frame < 100; ++frame) {
    const auto before = fed.display.smooth();
    fed.frame(uniform(4.0f));  // ignored while inactive
    for (int i = 0; i < W::N_BARS; ++i) ASSERT_LE(std::abs(fed.display.smooth()[i] - before[i]), 0.12 * 20.0);
  }
  EXPECT_TRUE(fed.queue->empty());
  EXPECT_EQ(fed.display.global_max(), 0.001);
  EXPECT_LE(*std::max_element(fed.display.smooth().begin(), fed.display.smooth().end()), 8.0);
}

TEST(WaveformTest, ARenderedFrameShowsTheSegmentColours) {
  Fed fed;
  fed.display.set_active(true);
  SpectrumFrame frame{};
  frame[0] = 10.0f;  // only the lowest band sounds
  for (int n = 0; n < 10; ++n) fed.frame(frame);
  ASSERT_NEAR(fed.display.smooth()[0], 20.0, 0.01);
  const QImage image = fed.display.grab().toImage();
  const auto at = [&](const QRect& rect) { return image.pixel(rect.center()); };
  const char* lit[] = {"#22c55e", "#22c55e", "#22c55e", "#f59e0b", "#ef4444"};
  for (int j = 0; j < W::N_SEGS_C; ++j) {
    EXPECT_EQ(at(fed.display.segment_rect(0, j)), rgb(lit[j])) << j;
    EXPECT_EQ(at(fed.display.segment_rect(1, j)), j == 0 ? fed.display.segment_color(1, 0) : bg()) << j;
  }
  EXPECT_EQ(at(fed.display.marker_rect(0)), bg());
  EXPECT_EQ(image.pixel(4, 22), bg());  // the gap between bars 0 and 1
  EXPECT_EQ(image.pixel(1, 20), bg());  // the gap between segments 0 and 1
}

TEST(WaveformTest, UnlitSegmentsFollowThePaletteEveryFrame) {
  W display(nullptr, nullptr, true);
  display._animate();
  EXPECT_EQ(display.segment_color(0, 4), rgb("#0f0f1a"));
  theme::set_mode("light");
  display._animate();
  EXPECT_EQ(display.segment_color(0, 4), rgb("#f0f0f5"));
  theme::set_mode("dark");
}

}  // namespace
}  // namespace talvix::ui
