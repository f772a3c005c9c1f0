#pragma once
// The Stats tab of the settings: this run's figures beside the lifetime ones, a chart of
// transcriptions per day over a chosen range, and the reset of the lifetime figures after a
// question. The table and the chart follow the record while the tab is open: a dictation
// counted by the pipeline's worker shows up at once. Every read and the reset go through the
// record's lock, since that worker counts into the same record.

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include <QWidget>

#include "core/records/activity_days.h"

class QGridLayout;
class QLabel;

namespace talvix {
class Stats;
}

namespace talvix::ui {

class BarChart;
class SegmentedControl;

class StatsTab : public QWidget {
  Q_OBJECT

 public:
  struct Range {
    const char* label;
    int days;
  };
  static constexpr std::array<Range, 7> RANGES{{
      {"7d", 7}, {"14d", 14}, {"28d", 28}, {"1M", 30}, {"3M", 90}, {"6M", 180}, {"12M", 365},
  }};
  static constexpr int FIRST_RANGE_DAYS = 7;

  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Without a record the tab shows "No data" and no chart; the reset still asks and confirms.
  explicit StatsTab(Stats* stats, Clock now = [] { return std::chrono::system_clock::now(); },
                    QWidget* parent = nullptr);
  ~StatsTab() override;

  // "Mar 05, 2025 — 3 transcriptions"
  static QString _day_detail(const activity::Day& day);
  // Whole seconds, ties to even: "12s".
  static QString _audio_figure(double seconds);

  int range_days() const { return range_days_; }
  BarChart* chart() const { return chart_; }
  QLabel* detail() const { return detail_; }

 private:
  void _build_figures(QGridLayout* grid);
  void _show_figures();
  void _build_chart(QGridLayout* grid);
  void _follow_record();
  void _set_chart_range(int days);
  void _draw_chart();
  void _show_detail(int bar);
  void _reset_stats();
  void _reset_lifetime();

  Stats* const stats_;
  const Clock now_;
  // The session and the lifetime figure of each row of the table.
  std::vector<std::pair<QLabel*, QLabel*>> figures_;
  int range_days_ = FIRST_RANGE_DAYS;
  int shown_bar_ = -1;  // the day whose detail shows, -1 for none
  SegmentedControl* ranges_ = nullptr;
  BarChart* chart_ = nullptr;
  QLabel* detail_ = nullptr;
  int listener_ = -1;
  std::atomic<bool> refresh_queued_{false};
};

}  // namespace talvix::ui
