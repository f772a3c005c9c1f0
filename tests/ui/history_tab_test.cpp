#include "ui/settings/history_tab.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "core/base/json_io.h"
#include "tab_message_probes.h"
#include "test_support.h"
#include "ui/components/transcript_panel.h"
#include "ui/settings/history_list.h"

namespace talvix::ui {
namespace {

using json_io::Json;
using testing::eventually;
using testing::message_box;
using testing::press;
using testing::visible_button;

void write_history(const std::filesystem::path& dir, const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const auto& text : texts) {
    array.push_back({{"text", text}, {"timestamp", "2024-05-14T10:15:42.500000"}, {"word_count", 3},
                     {"duration_secs", 1.25}});
  }
  json_io::write_file(dir / "history.json", array);
}

std::vector<std::string> shown_texts(const HistoryList& list) {
  std::vector<std::string> texts;
  for (int row = 0; row < list.shown(); ++row) texts.push_back(list.shown_entry(row).text);
  return texts;
}

// The widget's transcript panel, the history's one owner, and the tab working on its store.
class HistoryTabTest : public ::testing::Test {
 protected:
  void open(const std::vector<std::string>& texts) {
    write_history(dir.path(), texts);
    panel = std::make_unique<TranscriptPanel>(nullptr, TranscriptPanel::InjectFn{}, TranscriptPanel::AddCorrectionFn{},
                                              nullptr, dir.path());
    panel->show();  // the widget's list open, so that its rows follow the tab's changes
    QSignalSpy loaded(panel.get(), &TranscriptPanel::history_loaded);
    ASSERT_TRUE(loaded.wait(30000));
    tab = std::make_unique<HistoryTab>(&panel->history(), [this](std::string text) { injected.push_back(text); });
    tab->resize(520, 400);
    tab->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
  }

  void click_row(int row) {
    HistoryList& list = *tab->list();
    list.scrollTo(list.model()->index(row, 0));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(row, 0)).center());
  }

  void click(const QString& button) { QTest::mouseClick(visible_button(*tab, button), Qt::LeftButton); }

  testing::TempDir dir;
  std::unique_ptr<TranscriptPanel> panel;
  std::unique_ptr<HistoryTab> tab;
  std::vector<std::string> injected;
};

TEST_F(HistoryTabTest, SearchOverTenThousandEntriesIgnoresCaseAndKeepsTheOrder) {
  std::vector<std::string> texts;
  for (int i = 0; i < 10000; ++i) texts.push_back(i % 1000 == 7 ? "Weekly meeting " + std::to_string(i) : "note " + std::to_string(i));
  open(texts);
  ASSERT_EQ(tab->list()->shown(), 10000);

  QTest::keyClicks(tab->search(), QStringLiteral("MEETING"));
  const std::vector<std::string> meetings = shown_texts(*tab->list());
  ASSERT_EQ(meetings.size(), 10u);
  EXPECT_EQ(meetings.front(), "Weekly meeting 7");
  EXPECT_EQ(meetings.back(), "Weekly meeting 9007");

  QTest::keyClicks(tab->search(), QStringLiteral("x"));
  EXPECT_EQ(tab->list()->shown(), 0);

  tab->search()->selectAll();
  QTest::keyClick(tab->search(), Qt::Key_Backspace);
  EXPECT_EQ(tab->list()->shown(), 10000);
}

TEST_F(HistoryTabTest, TypeAgainCopyAndDeleteActOnTheClickedRow) {
  open({"newest", "middle", "oldest"});
  for (const QString& button : {QStringLiteral("Type again"), QStringLiteral("Copy"), QStringLiteral("Delete")}) {
    EXPECT_FALSE(visible_button(*tab, button)->isEnabled()) << button.toStdString();
  }
  click_row(1);
  click(QStringLiteral("Type again"));
  EXPECT_EQ(injected, std::vector<std::string>{"middle"});

  click(QStringLiteral("Copy"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("middle"));

  // Enter on the row types it again as well.
  QTest::keyClick(tab->list(), Qt::Key_Return);
  EXPECT_EQ(injected, (std::vector<std::string>{"middle", "middle"}));

  click(QStringLiteral("Delete"));
  EXPECT_EQ(shown_texts(*tab->list()), (std::vector<std::string>{"newest", "oldest"}));
  EXPECT_EQ(panel->history().size(), 2u);
  // The widget's list follows.
  ASSERT_TRUE(eventually([&] { return panel->row_count() == 2; }));
  EXPECT_EQ(panel->row(1)->entry().text, "oldest");

  // The row below took the deleted one's place; the Delete key removes it too.
  QTest::keyClick(tab->list(), Qt::Key_Delete);
  EXPECT_EQ(shown_texts(*tab->list()), std::vector<std::string>{"newest"});
}

TEST_F(HistoryTabTest, ClearAllDeletesOnlyWhenConfirmed) {
  struct Answer {
    QMessageBox::StandardButton button;
    std::size_t left;
  };
  for (const Answer answer : {Answer{QMessageBox::No, 2}, Answer{QMessageBox::Yes, 0}}) {
    SCOPED_TRACE(answer.left);
    if (!tab) open({"one", "two"});
    QTest::keyClicks(tab->search(), QStringLiteral("o"));
    click(QStringLiteral("Clear All"));
    QMessageBox* box = message_box(*tab);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Clear History"));
    EXPECT_EQ(box->text(), QStringLiteral("Delete all transcript history? This cannot be undone."));
    press(*box, answer.button);
    EXPECT_EQ(panel->history().size(), answer.left);
    EXPECT_TRUE(eventually([&] { return tab->list()->entries().size() == answer.left; }));
    EXPECT_TRUE(eventually([&] { return panel->row_count() == static_cast<int>(answer.left); }));
    EXPECT_EQ(tab->search()->text(), QStringLiteral("o"));
    tab->search()->clear();
  }
  // Written at once, so that the old entries do not come back with the next start.
  EXPECT_TRUE(eventually([&] { return json_io::read_file(dir.path() / "history.json") == Json::array(); }));
}

// A list without rows says why: nothing was dictated yet, or the search matches nothing.
TEST_F(HistoryTabTest, AListWithoutRowsSaysWhy) {
  open({"one", "two"});
  EXPECT_EQ(tab->list()->empty_text(), QString());
  QTest::keyClicks(tab->search(), QStringLiteral("Zebra"));
  EXPECT_EQ(tab->list()->empty_text(), QStringLiteral("No transcript contains \u201cZebra\u201d"));
  tab->search()->clear();
  click(QStringLiteral("Clear All"));
  press(*message_box(*tab), QMessageBox::Yes);
  EXPECT_TRUE(eventually([&] { return tab->list()->empty_text() == QStringLiteral("No transcripts yet"); }));
}

TEST_F(HistoryTabTest, ATranscriptTheWidgetAddsShowsUpWhileTheTabIsOpen) {
  open({"older"});
  click_row(0);
  panel->add("just dictated", 2, 0.5);
  ASSERT_TRUE(eventually([&] { return tab->list()->shown() == 2; }));
  EXPECT_EQ(shown_texts(*tab->list()), (std::vector<std::string>{"just dictated", "older"}));
  // The row the user chose stays chosen.
  ASSERT_NE(tab->list()->current_entry(), nullptr);
  EXPECT_EQ(tab->list()->current_entry()->text, "older");
}

TEST_F(HistoryTabTest, AHistoryStillBeingReadAppearsOnceItIsIn) {
  // Long enough to read that the tab is surely there first.
  std::vector<std::string> texts(10000, "entry");
  texts.front() = "newest";
  write_history(dir.path(), texts);
  panel = std::make_unique<TranscriptPanel>(nullptr, TranscriptPanel::InjectFn{}, TranscriptPanel::AddCorrectionFn{},
                                            nullptr, dir.path());
  // At once, as the settings window may be opened while the file is read.
  HistoryTab early(&panel->history(), {});
  EXPECT_TRUE(eventually([&] { return early.list()->shown() == 10000; }));
  EXPECT_EQ(early.list()->shown_entry(0).text, "newest");
}

TEST_F(HistoryTabTest, ExportWritesEveryEntryWhateverTheSearch) {
  open({"plain", "a, \"quoted\"\nline", "=HYPERLINK(\"x\")"});
  QTest::keyClicks(tab->search(), QStringLiteral("nothing matches"));
  const auto file = dir.path() / "history.csv";
  tab->export_to(QString::fromStdString(file.string()));
  QMessageBox* box = message_box(*tab);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("Exported 3 entries."));
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(bytes,
            "Timestamp,Words,Duration (s),Text\r\n"
            "2024-05-14T10:15:42.500000,3,1.25,plain\r\n"
            "2024-05-14T10:15:42.500000,3,1.25,\"a, \"\"quoted\"\"\nline\"\r\n"
            "2024-05-14T10:15:42.500000,3,1.25,\"'=HYPERLINK(\"\"x\"\")\"\r\n");
}

TEST_F(HistoryTabTest, AnEmptyHistoryHasNothingToExport) {
  open({});
  click(QStringLiteral("Export CSV"));
  QMessageBox* box = message_box(*tab);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), QStringLiteral("History"));
  EXPECT_EQ(box->text(), QStringLiteral("No history to export."));
  EXPECT_EQ(testing::file_dialog(*tab), nullptr);
}

}  // namespace
}  // namespace talvix::ui
