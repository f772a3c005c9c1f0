#include "ui/settings/stats_tab.h"

#include <array>
#include <cmath>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/records/stats.h"
#include "ui/components/bar_chart.h"
#include "ui/components/segmented_control.h"
#include "ui/settings/tab_widgets.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

constexpr int CELL_SIDE = 8;
constexpr int RANGE_W = 36;
constexpr int RANGE_H = 20;
constexpr int RANGE_GAP = 4;
constexpr int RESET_W = 150;
const QString DASH = QStringLiteral("—");

// A label of the figures table. `tone` picks the window's colour for it ("accent",
// "secondary"); the second and fourth rows are shaded so the eye keeps to a row.
QLabel* cell(const QString& text, const theme::FontSpec& font, const char* tone, Qt::Alignment align, bool shaded,
             QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font.qfont());
  label->setAlignment(align | Qt::AlignVCenter);
  if (tone) label->setProperty("tone", tone);
  label->setProperty("shaded", shaded);
  label->setContentsMargins(CELL_SIDE, 6, CELL_SIDE, 6);
  return label;
}

QString count_text(std::int64_t count) { return QString::number(count); }

// A control in a row of its own that spans the table, with the cells' side space.
QWidget* spanning_cell(QWidget* content, int top, int bottom, QWidget* parent) {
  auto* cell = new QWidget(parent);
  auto* layout = new QHBoxLayout(cell);
  layout->setContentsMargins(CELL_SIDE, top, CELL_SIDE, bottom);
  layout->addWidget(content);
  return cell;
}

}  // namespace

StatsTab::StatsTab(Stats* stats, Clock now, QWidget* parent) : QWidget(parent), stats_(stats), now_(std::move(now)) {
  QVBoxLayout* page = tab_widgets::scrolling_page(this);
  auto* table = new QWidget(this);
  auto* grid = new QGridLayout(table);
  grid->setContentsMargins(0, 0, 0, 8);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  for (int column = 0; column < 3; ++column) grid->setColumnStretch(column, 1);
  _build_figures(grid);
  if (stats_) _build_chart(grid);

  auto* reset = tab_widgets::button(QStringLiteral("Reset Lifetime Stats"), tab_widgets::ButtonKind::Plain, table);
  reset->setFixedWidth(RESET_W);
  connect(reset, &QPushButton::clicked, this, &StatsTab::_reset_stats);
  grid->addWidget(spanning_cell(reset, 16, 0, table), grid->rowCount(), 0, 1, 3, Qt::AlignLeft);

  page->addWidget(table);
  page->addStretch(1);
  if (stats_) _follow_record();
}

StatsTab::~StatsTab() {
  if (stats_) stats_->unsubscribe(listener_);
}

void StatsTab::_follow_record() {
  // The listener runs on the thread that counted (the pipeline's worker); the widgets are only
  // touched here, once however many counts came in meanwhile.
  listener_ = stats_->subscribe([this] {
    if (refresh_queued_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
          refresh_queued_ = false;
          _show_figures();
          _draw_chart();
        },
        Qt::QueuedConnection);
  });
}

void StatsTab::_build_figures(QGridLayout* grid) {
  QWidget* parent = grid->parentWidget();
  const Qt::Alignment left = Qt::AlignLeft, right = Qt::AlignRight;
  grid->setRowMinimumHeight(0, 12);
  grid->addWidget(cell({}, theme::FONT_LABEL_BOLD, nullptr, left, false, parent), 1, 0);
  grid->addWidget(cell(QStringLiteral("Session"), theme::FONT_LABEL_BOLD, "accent", right, false, parent), 1, 1);
  grid->addWidget(cell(QStringLiteral("All Time"), theme::FONT_LABEL_BOLD, "secondary", right, false, parent), 1, 2);

  const QStringList names = stats_ ? QStringList{QStringLiteral("Transcriptions"), QStringLiteral("Words dictated"),
                                                 QStringLiteral("Audio recorded"), QStringLiteral("Errors")}
                                    : QStringList{QStringLiteral("No data")};
  for (qsizetype i = 0; i < names.size(); ++i) {
    const int row = grid->rowCount();
    const bool shaded = i % 2 == 1;
    grid->addWidget(cell(names[i], theme::FONT_LABEL, nullptr, left, shaded, parent), row, 0);
    QLabel* session = cell(DASH, theme::FONT_LABEL, "accent", right, shaded, parent);
    QLabel* lifetime = cell(DASH, theme::FONT_LABEL, "secondary", right, shaded, parent);
    grid->addWidget(session, row, 1);
    grid->addWidget(lifetime, row, 2);
    figures_.emplace_back(session, lifetime);
  }
  if (stats_) _show_figures();
}

void StatsTab::_show_figures() {
  const StatsRecord record = stats_->snapshot();
  const std::pair<QString, QString> texts[] = {
      {count_text(record.session_transcriptions), count_text(record.total_transcriptions)},
      {count_text(record.session_words), count_text(record.total_words)},
      {_audio_figure(record.session_audio_secs), _audio_figure(record.total_audio_secs)},
      {count_text(record.session_errors), count_text(record.total_errors)},
  };
  for (std::size_t i = 0; i < figures_.size(); ++i) {
    figures_[i].first->setText(texts[i].first);
    figures_[i].second->setText(texts[i].second);
  }
}

void StatsTab::_build_chart(QGridLayout* grid) {
  QWidget* parent = grid->parentWidget();
  auto* activity = tab_widgets::note(QStringLiteral("Activity"), parent);
  activity->setContentsMargins(CELL_SIDE, 12, CELL_SIDE, 2);
  grid->addWidget(activity, grid->rowCount(), 0, 1, 3, Qt::AlignLeft);

  QStringList labels;
  for (const Range& range : RANGES) labels << QString::fromLatin1(range.label);
  ranges_ = new SegmentedControl(labels, parent);
  // Apart and small rather than joined: the window's style sheet shapes them by this name.
  ranges_->setObjectName(QStringLiteral("ranges"));
  ranges_->layout()->setSpacing(RANGE_GAP);
  ranges_->layout()->setContentsMargins(CELL_SIDE, 0, CELL_SIDE, 4);
  for (int i = 0; i < static_cast<int>(RANGES.size()); ++i) ranges_->part(i)->setFixedSize(RANGE_W, RANGE_H);
  connect(ranges_, &SegmentedControl::changed, this,
          [this](int index) { _set_chart_range(RANGES.at(static_cast<std::size_t>(index)).days); });
  grid->addWidget(ranges_, grid->rowCount(), 0, 1, 3, Qt::AlignLeft);

  chart_ = new BarChart(parent);
  connect(chart_, &BarChart::bar_clicked, this, &StatsTab::_show_detail);
  grid->addWidget(spanning_cell(chart_, 0, 2, parent), grid->rowCount(), 0, 1, 3, Qt::AlignLeft);

  detail_ = new QLabel(parent);
  detail_->setFont(theme::FONT_SMALL.qfont());
  detail_->setProperty("tone", "accent");
  detail_->setContentsMargins(CELL_SIDE, 0, CELL_SIDE, 0);
  grid->addWidget(detail_, grid->rowCount(), 0, 1, 3, Qt::AlignLeft);

  _set_chart_range(FIRST_RANGE_DAYS);
}

QString StatsTab::_day_detail(const activity::Day& day) {
  // English abbreviations whatever the system's language, like the rest of the window.
  static constexpr std::array<const char*, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return QStringLiteral("%1 %2, %3 — %4 %5")
      .arg(QLatin1String(MONTHS.at(static_cast<unsigned>(day.date.month()) - 1)))
      .arg(static_cast<unsigned>(day.date.day()), 2, 10, QLatin1Char('0'))
      .arg(static_cast<int>(day.date.year()), 4, 10, QLatin1Char('0'))
      .arg(day.count)
      .arg(day.count == 1 ? QStringLiteral("transcription") : QStringLiteral("transcriptions"));
}

QString StatsTab::_audio_figure(double seconds) {
  // nearbyint rounds in the current mode, which is to the nearest with ties to even.
  return QString::number(static_cast<long long>(std::nearbyint(seconds))) + QLatin1Char('s');
}

void StatsTab::_set_chart_range(int days) {
  range_days_ = days;
  for (std::size_t i = 0; i < RANGES.size(); ++i) {
    if (RANGES[i].days == days) ranges_->set_current(static_cast<int>(i));
  }
  shown_bar_ = -1;
  detail_->clear();
  _draw_chart();
}

void StatsTab::_draw_chart() {
  const auto days = activity::last_days(stats_->snapshot().daily_counts, now_(), range_days_);
  std::vector<BarChart::Bar> bars;
  bars.reserve(days.size());
  for (const activity::Day& day : days) bars.push_back({day.count, _day_detail(day)});
  chart_->set_bars(std::move(bars));
  // A day picked before a new count keeps its detail, with the new count.
  _show_detail(shown_bar_);
}

void StatsTab::_show_detail(int bar) {
  shown_bar_ = bar;
  detail_->setText(bar >= 0 ? chart_->bars().at(static_cast<std::size_t>(bar)).text : QString());
}

void StatsTab::_reset_stats() {
  // Asked without a nested event loop: the answer arrives as a signal.
  auto* ask = new QMessageBox(QMessageBox::Question, QStringLiteral("Reset Stats"),
                              QStringLiteral("Reset all lifetime stats? This cannot be undone."),
                              QMessageBox::Yes | QMessageBox::No, window());
  ask->setAttribute(Qt::WA_DeleteOnClose);
  connect(ask, &QMessageBox::finished, this, [this](int answer) {
    if (answer == QMessageBox::Yes) _reset_lifetime();
  });
  ask->open();
}

void StatsTab::_reset_lifetime() {
  if (stats_) {
    stats::reset_lifetime(*stats_);
    stats::save(*stats_);
  }
  auto* done = new QMessageBox(QMessageBox::Information, QStringLiteral("Stats Reset"),
                               QStringLiteral("Lifetime stats have been reset."), QMessageBox::Ok, window());
  done->setAttribute(Qt::WA_DeleteOnClose);
  done->open();
}

}  // namespace talvix::ui
