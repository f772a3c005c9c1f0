#include "ui/settings/stats_tab.h"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include "core/records/stats.h"
#include "fake_settings_host.h"
#include "settings_tab_probes.h"
#include "test_support.h"
#include "ui/components/bar_chart.h"
#include "ui/settings/settings_pages.h"

namespace talvix::ui {
namespace {

using namespace std::chrono;
using testing::ScopedEnv;
using testing::TempDir;
using testing::visible_button;
using testing::visible_label;

// Noon UTC on 5 March 2025, read on a UTC clock: "today" is 2025-03-05.
const system_clock::time_point NOW = sys_days{year{2025} / 3 / 5} + hours{12};

StatsRecord busy_record() {
  return {.total_transcriptions = 120,
          .total_words = 4321,
          .total_audio_secs = 12.4,
          .total_errors = 3,
          .session_transcriptions = 7,
          .session_words = 88,
          .session_audio_secs = 1.5,
          .session_errors = 1,
          .daily_counts = {{"2025-03-05", 3}, {"2025-03-04", 1}, {"2025-02-28", 9}, {"2024-03-06", 5}}};
}

// The text of the table cell at this row and column.
QString figure(const StatsTab& tab, int row, int column) {
  const auto* grid = tab.findChild<QGridLayout*>();
  const QLayoutItem* item = grid->itemAtPosition(row, column);
  const auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
  return label ? label->text() : QStringLiteral("<none>");
}

// The question or confirmation the tab shows now, or nullptr.
QMessageBox* shown_box(const QWidget& tab) {
  for (QMessageBox* box : tab.findChildren<QMessageBox*>()) {
    if (box->isVisible()) return box;
  }
  return nullptr;
}

class StatsTabTest : public ::testing::Test {
 protected:

  std::unique_ptr<StatsTab> open_tab(Stats* record) {
    auto tab = std::make_unique<StatsTab>(record, [] { return NOW; });
    tab->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
    return tab;
  }

  QPoint on_day(const StatsTab& tab, int days_before_today) const {
    const auto& spans = tab.chart()->spans();
    const auto& span = spans.at(spans.size() - 1 - static_cast<std::size_t>(days_before_today));
    return {static_cast<int>((span.x0 + span.x1) / 2), 30};
  }

  // Answers the reset question with `button`.
  static void answer_reset(StatsTab& tab, QMessageBox::StandardButton button) {
    QTest::mouseClick(visible_button(tab, QStringLiteral("Reset Lifetime Stats")), Qt::LeftButton);
    QMessageBox* ask = shown_box(tab);
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->windowTitle(), QStringLiteral("Reset Stats"));
    EXPECT_EQ(ask->text(), QStringLiteral("Reset all lifetime stats? This cannot be undone."));
    QTest::mouseClick(ask->button(button), Qt::LeftButton);
  }

  TempDir data_dir;
  ScopedEnv data_home{"XDG_DATA_HOME", data_dir.path().string()};
  // Day keys are compared with the local date; a UTC clock keeps NOW on the 5th.
  testing::ScopedTimeZone utc{"UTC"};
  Stats stats{busy_record()};
  std::filesystem::path saved_file() const { return data_dir.path() / "Talvix" / "stats.json"; }
};

TEST_F(StatsTabTest, TheTableShowsTheSessionBesideTheLifetimeFigures) {
  auto tab = open_tab(&stats);
  const QStringList expected[] = {
      {"Transcriptions", "7", "120"},
      {"Words dictated", "88", "4321"},
      {"Audio recorded", "2s", "12s"},
      {"Errors", "1", "3"},
  };
  EXPECT_EQ(figure(*tab, 1, 1), QStringLiteral("Session"));
  EXPECT_EQ(figure(*tab, 1, 2), QStringLiteral("All Time"));
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 3; ++column) EXPECT_EQ(figure(*tab, row + 2, column), expected[row][column]);
  }
}

TEST(StatsTabFiguresTest, AudioIsShownInWholeSecondsRoundedToEven) {
  const std::pair<double, const char*> cases[] = {{12.4, "12s"}, {0.5, "0s"}, {1.5, "2s"}, {2.5, "2s"}, {0.0, "0s"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(StatsTab::_audio_figure(seconds), QLatin1String(text)) << seconds;
}

TEST(StatsTabFiguresTest, ADayIsDescribedByDateAndCountWithTheRightNoun) {
  using activity::Day;
  const std::pair<Day, const char*> cases[] = {
      {Day{year{2025} / 3 / 5, "2025-03-05", 3}, "Mar 05, 2025 — 3 transcriptions"},
      {Day{year{2024} / 12 / 31, "2024-12-31", 1}, "Dec 31, 2024 — 1 transcription"},
      {Day{year{2026} / 1 / 9, "2026-01-09", 0}, "Jan 09, 2026 — 0 transcriptions"},
  };
  for (const auto& [day, text] : cases) EXPECT_EQ(StatsTab::_day_detail(day), QString::fromUtf8(text));
}

TEST_F(StatsTabTest, EachRangeButtonDrawsItsDaysEndingToday) {
  auto tab = open_tab(&stats);
  EXPECT_EQ(tab->chart()->bars().size(), 7u);
  const std::pair<const char*, std::size_t> ranges[] = {{"14d", 14}, {"28d", 28}, {"1M", 30}, {"3M", 90},
                                                        {"6M", 180}, {"12M", 365}, {"7d", 7}};
  for (const auto& [label, days] : ranges) {
    SCOPED_TRACE(label);
    // A detail from the previous range would name a day the chart may no longer show.
    QTest::mouseClick(tab->chart(), Qt::LeftButton, {}, on_day(*tab, 0));
    ASSERT_FALSE(tab->detail()->text().isEmpty());

    QPushButton* button = visible_button(*tab, QLatin1String(label));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(tab->range_days(), static_cast<int>(days));
    EXPECT_EQ(tab->detail()->text(), QString());
    const auto& bars = tab->chart()->bars();
    ASSERT_EQ(bars.size(), days);
    EXPECT_EQ(bars.back().text, QStringLiteral("Mar 05, 2025 — 3 transcriptions"));
    EXPECT_EQ(bars.back().count, 3);
  }
  // A year back reaches the oldest recorded day, 6 March 2024; a day less does not.
  QTest::mouseClick(visible_button(*tab, QStringLiteral("12M")), Qt::LeftButton);
  EXPECT_EQ(tab->chart()->bars().front().count, 5);
  QTest::mouseClick(visible_button(*tab, QStringLiteral("6M")), Qt::LeftButton);
  EXPECT_EQ(tab->chart()->bars().front().count, 0);
}

TEST_F(StatsTabTest, PointingAtADayShowsItsCountAndClickingKeepsItBelowTheChart) {
  auto tab = open_tab(&stats);
  QTest::mouseMove(tab->chart(), on_day(*tab, 1));
  EXPECT_EQ(tab->chart()->toolTip(), QStringLiteral("Mar 04, 2025 — 1 transcription"));
  EXPECT_EQ(tab->chart()->cursor().shape(), Qt::PointingHandCursor);

  QTest::mouseMove(tab->chart(), on_day(*tab, 3));
  EXPECT_EQ(tab->chart()->toolTip(), QStringLiteral("Mar 02, 2025 — 0 transcriptions"));
  EXPECT_EQ(tab->chart()->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(tab->detail()->text(), QString());

  QTest::mouseClick(tab->chart(), Qt::LeftButton, {}, on_day(*tab, 5));
  EXPECT_EQ(tab->detail()->text(), QStringLiteral("Feb 28, 2025 — 9 transcriptions"));
  QTest::mouseClick(tab->chart(), Qt::LeftButton, {}, QPoint(2, 30));
  EXPECT_EQ(tab->detail()->text(), QString());
}

TEST_F(StatsTabTest, AConfirmedResetClearsAndSavesTheLifetimeButNotTheSession) {
  auto tab = open_tab(&stats);
  answer_reset(*tab, QMessageBox::Yes);

  const StatsRecord after = stats.snapshot();
  EXPECT_EQ(after.total_transcriptions, 0);
  EXPECT_EQ(after.total_words, 0);
  EXPECT_EQ(after.total_audio_secs, 0.0);
  EXPECT_EQ(after.total_errors, 0);
  EXPECT_TRUE(after.daily_counts.empty());
  EXPECT_EQ(after.session_transcriptions, 7);
  EXPECT_EQ(after.session_words, 88);
  EXPECT_TRUE(std::filesystem::exists(saved_file()));

  QMessageBox* done = shown_box(*tab);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->windowTitle(), QStringLiteral("Stats Reset"));
  EXPECT_EQ(done->text(), QStringLiteral("Lifetime stats have been reset."));
  // The table and the chart show the emptied record; the session column stays.
  EXPECT_TRUE(QTest::qWaitFor([&] { return figure(*tab, 2, 2) == QStringLiteral("0"); }));
  EXPECT_EQ(figure(*tab, 2, 1), QStringLiteral("7"));
  for (const auto& span : tab->chart()->spans()) EXPECT_EQ(span.height, BarChart::MIN_BAR_H);
}

// The pipeline's worker counts into the record while the settings stay open: the tab follows.
TEST_F(StatsTabTest, CountsMadeWhileTheTabIsOpenShowUp) {
  auto tab = open_tab(&stats);
  QTest::mouseClick(tab->chart(), Qt::LeftButton, {}, on_day(*tab, 0));
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) {
      stats.update([](StatsRecord& record) {
        record.session_transcriptions += 1;
        record.total_transcriptions += 1;
        record.daily_counts["2025-03-05"] += 1;
      });
    }
    stats.update([](StatsRecord& record) {
      record.session_errors += 1;
      record.total_errors += 1;
    });
  });
  worker.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return figure(*tab, 5, 2) == QStringLiteral("4"); }));
  const QStringList expected[] = {{"Transcriptions", "12", "125"}, {"Errors", "2", "4"}};
  for (int column = 0; column < 3; ++column) {
    EXPECT_EQ(figure(*tab, 2, column), expected[0][column]);
    EXPECT_EQ(figure(*tab, 5, column), expected[1][column]);
  }
  EXPECT_EQ(tab->chart()->bars().back().count, 8);
  EXPECT_EQ(tab->detail()->text(), QStringLiteral("Mar 05, 2025 — 8 transcriptions"));

  // Gone with its tab, it is no longer told.
  tab.reset();
  stats.update([](StatsRecord& record) { record.total_errors += 1; });
}

TEST_F(StatsTabTest, ACancelledResetChangesNothing) {
  auto tab = open_tab(&stats);
  answer_reset(*tab, QMessageBox::No);
  EXPECT_EQ(stats.snapshot(), busy_record());
  EXPECT_FALSE(std::filesystem::exists(saved_file()));
  EXPECT_EQ(shown_box(*tab), nullptr);
}

TEST_F(StatsTabTest, TheProgramsPagesBuildTheTabOnTheProgramsRecord) {
  testing::FakeSettingsHost host;
  std::unique_ptr<QWidget> page(settings_pages({.stats = &stats})(QStringLiteral("Stats"), host));
  auto* tab = qobject_cast<StatsTab*>(page.get());
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(figure(*tab, 2, 2), QStringLiteral("120"));
  EXPECT_EQ(tab->chart()->bars().size(), 7u);
}

TEST_F(StatsTabTest, WithoutARecordTheTabSaysSoHasNoChartAndStillConfirmsAReset) {
  auto tab = open_tab(nullptr);
  EXPECT_EQ(figure(*tab, 2, 0), QStringLiteral("No data"));
  EXPECT_EQ(figure(*tab, 2, 1), QStringLiteral("—"));
  EXPECT_EQ(figure(*tab, 2, 2), QStringLiteral("—"));
  EXPECT_EQ(tab->findChild<BarChart*>(), nullptr);
  EXPECT_EQ(visible_button(*tab, QStringLiteral("7d")), nullptr);

  answer_reset(*tab, QMessageBox::Yes);
  QMessageBox* done = shown_box(*tab);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->text(), QStringLiteral("Lifetime stats have been reset."));
  EXPECT_FALSE(std::filesystem::exists(saved_file()));
}

}  // namespace
}  // namespace talvix::ui
