#pragma once
// The live spectrum analyser, drawn like the LED bar graph of a hardware equaliser: 30 bars
// of small segments lit green, amber and red from the bottom up, with a red peak marker above
// each bar. While active it follows the recorder's spectrum frames; otherwise it shows a slow
// idle wave. Compact layout: bars grow upward from the base line. Full layout: bars mirrored
// above and below a centre line.

#include <array>
#include <optional>
#include <vector>

#include <QColor>
#include <QTimer>
#include <QWidget>

#include "core/audio/spectrum_frame.h"
#include "ui/animations.h"

namespace talvix::ui {

class WaveformDisplay : public QWidget {
  Q_OBJECT

 public:
  static constexpr int N_BARS = SPECTRUM_BANDS;
  static constexpr int BAR_W = 4;
  static constexpr int BAR_GAP = 2;
  static constexpr int ANIM_MS = 33;
  static constexpr double LERP_UP = 0.55;
  static constexpr double DECAY = 0.8;
  static constexpr int PEAK_HOLD = 12;
  static constexpr double PEAK_DECAY = 0.92;
  static constexpr double FLOOR_RISE = 0.003;
  static constexpr double FLOOR_MULT = 1.2;
  static constexpr const char* COLOR_IDLE = "#2d2d50";
  static constexpr double IDLE_SPEED = 0.0625;
  static constexpr double IDLE_FREQ = 1.04719755;
  static constexpr double IDLE_DECAY = 0.12;
  // The idle wave takes about 3 s per cycle, so the idle display wakes only every third frame
  // period and takes the frames it skipped in one go: the wave moves exactly as it would at
  // 30 frames a second, for a third of the wake-ups and repaints of a program that sits idle
  // most of the day.
  static constexpr int IDLE_FRAMES_PER_WAKE = 3;

  // Full layout.
  static constexpr int N_SEGS = 7;
  static constexpr int SEG_H = 3;
  static constexpr int SEG_GAP = 1;
  static constexpr int MAX_HALF_H = N_SEGS * (SEG_H + SEG_GAP) + 4;  // 32
  static constexpr int CANVAS_H = MAX_HALF_H * 2 + 10;               // 74
  static constexpr double IDLE_AMP = 16.0;
  static constexpr double IDLE_BASE = 2.0;
  // Compact layout.
  static constexpr int N_SEGS_C = 5;
  static constexpr int SEG_H_C = 3;
  static constexpr int SEG_GAP_C = 1;
  static constexpr int MAX_BAR_H_C = N_SEGS_C * (SEG_H_C + SEG_GAP_C);  // 20
  static constexpr int CANVAS_H_C = MAX_BAR_H_C + 8;                    // 28
  static constexpr double IDLE_AMP_C = 7.0;
  static constexpr double IDLE_BASE_C = 1.0;

  static constexpr int CANVAS_W = N_BARS * (BAR_W + BAR_GAP) - BAR_GAP;  // 178

  // Starts the frame loop at once. Without a queue the display never sees a spectrum.
  explicit WaveformDisplay(QWidget* parent = nullptr, AmplitudeQueuePtr amplitude_queue = nullptr,
                           bool compact = false);

  // Deactivating forgets the maxima and noise floors; the bars ease into the idle wave.
  // Activating wakes the display at the full frame rate at once.
  void set_active(bool active);
  // Re-reads the theme's background for the canvas; the segments follow it by themselves.
  void refresh_theme();

  // One frame: drain the queue, move the bars, recolour what changed. The frame timer runs it
  // through _on_frame_timer; tests and benchmarks call it directly.
  void _animate();
  // What the frame timer runs: one frame while active, the frames of a whole wake-up while idle.
  void _on_frame_timer();

  bool is_active() const { return active_; }
  int frame_interval_ms() const { return frame_timer_.interval(); }
  bool is_compact() const { return compact_; }
  int segments_per_bar() const { return n_segs_; }
  const std::array<double, N_BARS>& smooth() const { return smooth_; }
  const std::array<double, N_BARS>& peak() const { return peak_; }
  const std::array<double, N_BARS>& band_max() const { return band_max_; }
  const std::array<double, N_BARS>& noise_floor() const { return noise_floor_; }
  double global_max() const { return global_max_; }
  // Segment 0 is nearest the base line.
  QRgb segment_color(int bar, int segment) const { return seg_color_[bar * N_SEGS + segment]; }
  QRgb marker_color(int bar) const { return marker_color_[bar]; }
  // Canvas rectangles of a bar's (upper) segment and of its peak marker.
  QRect segment_rect(int bar, int segment) const;
  QRect marker_rect(int bar) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const SpectrumFrame* _drain();
  double _step_bar(int bar, const SpectrumFrame* frame, double breathing_floor);
  bool _recolor_bar(int bar, animations::Rgb bg);
  QRect lower_segment_rect(int bar, int segment) const;

  AmplitudeQueuePtr queue_;
  bool compact_;
  int n_segs_;
  double max_h_;
  double idle_amp_;
  double idle_base_;
  double marker_start_;
  std::array<animations::Rgb, N_SEGS> lit_colors_{};

  std::array<double, N_BARS> smooth_{};
  std::array<double, N_BARS> peak_{};
  std::array<int, N_BARS> peak_hold_{};
  std::array<double, N_BARS> band_max_{};
  std::array<double, N_BARS> noise_floor_{};
  double global_max_ = 0.001;
  long long tick_ = 0;
  bool active_ = false;

  // What each segment and marker shows now; a frame repaints only the bars whose colours moved.
  std::array<QRgb, N_BARS * N_SEGS> seg_color_{};
  std::array<QRgb, N_BARS> marker_color_{};
  std::vector<std::optional<SpectrumFrame>> drained_;  // reused every frame
  SpectrumFrame spectrum_{};
  QColor background_;
  QTimer frame_timer_;
};

}  // namespace talvix::ui
