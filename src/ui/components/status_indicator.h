#pragma once
// The animated status circle: a calm green dot when ready, a pulsing red dot while recording,
// a dot with a turning arc while a model works, a short green flash when a transcript is done.

#include <QTimer>
#include <QWidget>

#include "core/dictation/state.h"
#include "ui/animations.h"

namespace talvix::ui {

animations::Rgb _state_color(State state);

class StatusIndicator : public QWidget {
  Q_OBJECT

 public:
  static constexpr int SIZE = 36;
  static constexpr int DONE_FLASH_MS = 600;

  explicit StatusIndicator(QWidget* parent = nullptr);

  // DONE returns to IDLE by itself after DONE_FLASH_MS unless another state comes first.
  void set_state(State state);
  // Re-reads the theme's background.
  void refresh_theme();

  // One frame: draw, then count it. The frame timer calls this; tests call it directly.
  void _animate();

  State state() const { return state_; }
  double displayed_radius() const { return disp_radius_; }
  animations::Rgb displayed_color() const { return disp_color_; }
  bool has_arc() const { return arc_.visible; }
  double arc_start_angle() const { return arc_.start_angle; }
  animations::Rgb arc_color() const { return arc_.color; }
  bool done_flash_pending() const { return done_timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Arc {
    bool visible = false;
    double start_angle = 0.0;
    animations::Rgb color;
    bool operator==(const Arc&) const = default;
  };

  void _draw();

  State state_ = State::Idle;
  long long tick_ = 0;
  double disp_radius_ = 6.0;
  animations::Rgb disp_color_;
  Arc arc_;
  QColor background_;
  QTimer frame_timer_;
  QTimer done_timer_;
};

}  // namespace talvix::ui
