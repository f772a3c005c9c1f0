#include "ui/settings/dictionary_tab.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

#include "core/text/dictionary_csv.h"
#include "fake_settings_host.h"
#include "tab_message_probes.h"
#include "test_support.h"
#include "ui/settings/dictionary_list.h"

namespace talvix::ui {
namespace {

using namespace std::string_literals;
using testing::message_box;
using testing::press;
using testing::visible_button;

CorrectionMap map_of(std::initializer_list<CorrectionMap::Entry> pairs) {
  CorrectionMap map;
  for (const auto& [wrong, right] : pairs) map.set(wrong, right);
  return map;
}

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<CorrectionMap::Entry> shown(const DictionaryList& list) {
  std::vector<CorrectionMap::Entry> rows;
  for (int row = 0; row < list.rows(); ++row) rows.push_back(list.entry(row));
  return rows;
}

class DictionaryTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tab = std::make_unique<DictionaryTab>(host);
    tab->resize(480, 360);
    tab->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
  }

  // The title and text of the box the tab opens next, which is then closed.
  std::pair<QString, QString> report() {
    QMessageBox* box = message_box(*tab);
    if (!box) return {};
    std::pair<QString, QString> seen{box->windowTitle(), box->text()};
    press(*box, QMessageBox::Ok);
    return seen;
  }

  void type_pair(const QString& wrong, const QString& right) {
    QTest::mouseClick(visible_button(*tab, QStringLiteral("+ Add")), Qt::LeftButton);
    QTest::keyClicks(tab->wrong_entry(), wrong);
    QTest::keyClick(tab->wrong_entry(), Qt::Key_Return);
    QTest::keyClicks(tab->right_entry(), right);
    QTest::keyClick(tab->right_entry(), Qt::Key_Return);
  }

  testing::TempDir dir;
  testing::FakeSettingsHost host;
  std::unique_ptr<DictionaryTab> tab;
};

TEST_F(DictionaryTabTest, ExportThenImportGivesBackEveryPairExactly) {
  const CorrectionMap tricky = map_of({
      {"Zebra", "zebra, striped"},
      {"apple", "say \"apple\""},
      {"two lines", "first\r\nsecond\nthird"},
      {"москва", "Москва"},
      {"東京", "とうきょう"},
      {"=SUM(A1:A9)", "-1+2"},
      {"@handle", "+49 30"},
      {"'quoted", "'=already guarded"},
  });
  host.corrections_now = tricky;
  const auto file = dir.path() / "words.csv";
  tab->export_to(QString::fromStdString(file.string()));
  EXPECT_EQ(report(), std::pair(QStringLiteral("Export"), QStringLiteral("Exported 8 corrections.")));

  const std::string bytes = read_bytes(file);
  // A spreadsheet shows these as text, not as formulas.
  EXPECT_NE(bytes.find("'=SUM(A1:A9),'-1+2\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("'@handle,'+49 30\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("apple,\"say \"\"apple\"\"\"\r\n"), std::string::npos) << bytes;
  // Code-point order: upper case first.
  EXPECT_LT(bytes.find("Zebra"), bytes.find("apple"));

  host.corrections_now = {};
  tab->import_from(QString::fromStdString(file.string()));
  EXPECT_EQ(report(), std::pair(QStringLiteral("Import"), QStringLiteral("Imported 8 corrections.")));
  EXPECT_EQ(dictionary_csv::sorted(host.corrections_now), dictionary_csv::sorted(tricky));
  EXPECT_EQ(shown(*tab->list()), dictionary_csv::sorted(tricky));
}

struct HostileCase {
  const char* name;
  std::string bytes;
  QString title;
  QString text;                       // the message, or its start for an error
  std::vector<CorrectionMap::Entry> after;  // the whole list after the import
};

TEST_F(DictionaryTabTest, AHostileFileChangesNothingUnlessItImportsAndSaysWhatItSkipped) {
  const std::vector<CorrectionMap::Entry> before{{"keep", "me"}};
  const std::vector<HostileCase> cases{
      {"too large", std::string(dictionary_csv::MAX_FILE_BYTES + 1, 'a'), "Import Error",
       "The file is too large for a word list", before},
      {"NUL bytes", "teh,the\r\n\0\0\x01\x02,x\r\n"s, "Import Error", "The file holds binary data",
       before},
      {"Latin-1", "caf\xe9,caf\xc3\xa9\r\n", "Import Error", "The file is not UTF-8 text", before},
      {"unclosed quote", "a,b\r\n\"never closed,x\r\n", "Import Error", "Line 2: a quoted field is not closed",
       before},
      {"text after a quote", "\"a\"b,c\r\n", "Import Error", "Line 1: text after the closing quote", before},
      {"repeats, blanks, short lines",
       "a,1\r\na,2\r\n,orphan\r\nlonely,\r\n\r\nsingle\r\n  b  ,  two  ,ignored\r\n", "Import",
       "Imported 2 corrections.\n\nSkipped: 2 lines without two columns, 2 lines with an empty cell, "
       "1 repeated word (the last one kept).",
       {{"a", "2"}, {"b", "two"}, {"keep", "me"}}},
      {"unguarded formula stays text", "=cmd|' /C calc'!A0,x\r\n", "Import", "Imported 1 correction.",
       {{"=cmd|' /C calc'!A0", "x"}, {"keep", "me"}}},
      // The count is of the file's corrections, not of the whole list they joined.
      {"column titles", "Incorrect,Correction\r\nteh,the\r\nkeep,me too\r\n", "Import",
       "Imported 2 corrections.\n\nSkipped: the column titles in the first line.",
       {{"keep", "me too"}, {"teh", "the"}}},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.corrections_now = map_of({{"keep", "me"}});
    tab->list()->set_corrections(host.corrections_now);
    const auto file = dir.path() / "hostile.csv";
    write_bytes(file, c.bytes);
    tab->import_from(QString::fromStdString(file.string()));
    const auto [title, text] = report();
    EXPECT_EQ(title, c.title);
    EXPECT_TRUE(text.startsWith(c.text)) << text.toStdString();
    EXPECT_EQ(dictionary_csv::sorted(host.corrections_now), c.after);
    EXPECT_EQ(shown(*tab->list()), c.after);
  }
}

std::string word_list(int rows) {
  std::string csv = "wrong,right\r\n";
  for (int i = 0; i < rows; ++i) csv += "misheard" + std::to_string(i) + ",Corrected" + std::to_string(i) + "\r\n";
  return csv;
}

TEST_F(DictionaryTabTest, ALargeWordListImportsBehindAProgressBarIntoAListOfFewWidgets) {
  host.corrections_now = map_of({{"keep", "me"}});
  const auto file = dir.path() / "large.csv";
  write_bytes(file, word_list(100000));
  auto* import_button = visible_button(*tab, QStringLiteral("Import CSV"));
  const auto widgets_before = tab->list()->findChildren<QWidget*>().size();

  tab->import_from(QString::fromStdString(file.string()));
  // import_from has returned: the file is read meanwhile, elsewhere.
  EXPECT_TRUE(tab->import_progress()->isVisible());
  EXPECT_FALSE(import_button->isEnabled()) << "one import at a time";

  EXPECT_EQ(report(), std::pair(QStringLiteral("Import"),
                                QStringLiteral("Imported 100000 corrections.\n\nSkipped: the column titles in the first line.")));
  EXPECT_FALSE(tab->import_progress()->isVisible());
  EXPECT_TRUE(import_button->isEnabled());
  EXPECT_EQ(tab->list()->rows(), 100001);
  EXPECT_EQ(host.corrections_now.size(), 100001u);
  EXPECT_EQ(tab->list()->findChildren<QWidget*>().size(), widgets_before) << "rows are painted, not built of widgets";
}

TEST_F(DictionaryTabTest, ACancelledImportChangesNothingAndSaysNothing) {
  host.corrections_now = map_of({{"keep", "me"}});
  const auto file = dir.path() / "words.csv";
  write_bytes(file, word_list(10));
  tab->import_from(QString::fromStdString(file.string()));
  // Before the reading thread can report: its result must still be dropped.
  QTest::mouseClick(visible_button(*tab, QStringLiteral("Cancel")), Qt::LeftButton);
  EXPECT_FALSE(tab->import_progress()->isVisible());
  QTest::qWait(300);
  EXPECT_TRUE(tab->findChildren<QMessageBox*>().isEmpty());
  EXPECT_TRUE(host.saved_corrections.empty());

  // The next import works as ever.
  tab->import_from(QString::fromStdString(file.string()));
  EXPECT_EQ(report().second.toStdString().substr(0, 24), "Imported 10 corrections.");
  EXPECT_EQ(host.corrections_now.size(), 11u);
}

TEST_F(DictionaryTabTest, AddingReplacesAnExistingWordAndNeedsBothTexts) {
  type_pair(QStringLiteral(" teh "), QStringLiteral("the"));
  type_pair(QStringLiteral("teh"), QStringLiteral("THE"));
  EXPECT_EQ(shown(*tab->list()), (std::vector<CorrectionMap::Entry>{{"teh", "THE"}}));
  ASSERT_EQ(host.saved_corrections.size(), 2u);
  EXPECT_FALSE(tab->wrong_entry()->isVisible());

  // An empty correction stores nothing, and the entries stay for the user to finish.
  type_pair(QStringLiteral("recieve"), QString());
  EXPECT_EQ(host.saved_corrections.size(), 2u);
  EXPECT_TRUE(tab->right_entry()->isVisible());
  EXPECT_TRUE(tab->right_entry()->hasFocus());
  EXPECT_EQ(tab->wrong_entry()->text(), QStringLiteral("recieve"));
}

TEST_F(DictionaryTabTest, TheCrossDeletesItsRowAndTheLastLeavesAnEmptyList) {
  host.corrections_now = map_of({{"b", "2"}, {"a", "1"}});
  tab->hide();
  tab->show();
  ASSERT_EQ(tab->list()->rows(), 2);
  QTest::mouseClick(tab->list()->viewport(), Qt::LeftButton, {}, tab->list()->delete_rect(1).center());
  EXPECT_EQ(shown(*tab->list()), (std::vector<CorrectionMap::Entry>{{"a", "1"}}));
  // A click beside the cross deletes nothing.
  QTest::mouseClick(tab->list()->viewport(), Qt::LeftButton, {}, QPoint(10, tab->list()->delete_rect(0).center().y()));
  EXPECT_EQ(tab->list()->rows(), 1);
  QTest::mouseClick(tab->list()->viewport(), Qt::LeftButton, {}, tab->list()->delete_rect(0).center());
  EXPECT_EQ(tab->list()->rows(), 0);
  EXPECT_TRUE(host.corrections_now.empty());
}

TEST_F(DictionaryTabTest, CorrectionsAddedElsewhereAreShownAndKeptByTheNextChange) {
  // The transcript panel's correction dialog, while the settings window is open.
  host.corrections_now.set("tomatoe", "tomato");
  tab->hide();
  tab->show();
  EXPECT_EQ(shown(*tab->list()), (std::vector<CorrectionMap::Entry>{{"tomatoe", "tomato"}}));
  host.corrections_now.set("potatoe", "potato");
  type_pair(QStringLiteral("teh"), QStringLiteral("the"));
  EXPECT_EQ(shown(*tab->list()),
            (std::vector<CorrectionMap::Entry>{{"potatoe", "potato"}, {"teh", "the"}, {"tomatoe", "tomato"}}));
}

TEST_F(DictionaryTabTest, TheCsvButtonsOpenFileChoosersWithoutWaiting) {
  for (const QString& title : {QStringLiteral("Import CSV"), QStringLiteral("Export CSV")}) {
    SCOPED_TRACE(title.toStdString());
    QTest::mouseClick(visible_button(*tab, title), Qt::LeftButton);
    QFileDialog* dialog = testing::file_dialog(*tab);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), title);
    EXPECT_EQ(dialog->nameFilters(), QStringList({QStringLiteral("CSV files (*.csv)"), QStringLiteral("All files (*.*)")}));
    dialog->reject();
    QTest::qWait(0);
  }
  EXPECT_TRUE(host.saved_corrections.empty());
}

}  // namespace
}  // namespace talvix::ui
