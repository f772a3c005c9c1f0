#include "ui/components/transcript_panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextBlock>

#include "core/records/config.h"
#include "mouse_events.h"
#include "test_support.h"
#include "ui/correction_dialog.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

using testing::TempDir;
using testing::right_click;
using testing::send_mouse;
using json_io::Json;

void write_entries(const std::filesystem::path& dir, std::vector<std::string> texts) {
  Json array = Json::array();
  for (const auto& text : texts) {
    array.push_back({{"text", text}, {"timestamp", "2024-01-01T10:05:00"}, {"word_count", 1}});
  }
  json_io::write_file(dir / "history.json", array);
}

std::vector<std::string> numbered(int count) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back("t" + std::to_string(i));
  return texts;
}

QAction* action(QMenu* menu, const QString& text) {
  for (QAction* item : menu->actions()) {
    if (item->text() == text) return item;
  }
  return nullptr;
}

// Counts the right clicks that reach it, to prove a row keeps its own.
class Host : public QWidget {
 public:
  int menus = 0;

 protected:
  void contextMenuEvent(QContextMenuEvent*) override { ++menus; }
};

class TranscriptPanelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    theme::set_mode("dark");
    theme::set_accent(theme::ACCENT_PRESETS[0].accent);
  }

  // A shown panel whose history has been read.
  std::unique_ptr<TranscriptPanel> open(TranscriptPanel::InjectFn inject, const LiveConfig* config = nullptr,
                                        QWidget* parent = nullptr) {
    auto panel = std::make_unique<TranscriptPanel>(
        parent, std::move(inject),
        [this](const std::string& wrong, const std::string& right) { corrections_.emplace_back(wrong, right); },
        config, dir_.path());
    QSignalSpy loaded(panel.get(), &TranscriptPanel::history_loaded);
    EXPECT_TRUE(loaded.wait(30000));
    panel->resize(260, 190);
    (parent ? parent : panel.get())->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(panel->window()));
    return panel;
  }

  TranscriptPanel::InjectFn injector() {
    return [this](const std::string& text) { injected_.push_back(text); };
  }

  TempDir dir_;
  std::vector<std::string> injected_;
  std::vector<std::pair<std::string, std::string>> corrections_;
};

TEST_F(TranscriptPanelTest, ShowsTheNewestFiftyAndBringsTheNextInAfterADelete) {
  write_entries(dir_.path(), numbered(120));
  auto panel = open(injector());
  ASSERT_EQ(panel->row_count(), 50);
  EXPECT_EQ(panel->row(0)->entry().text, "t0");
  EXPECT_EQ(panel->row(49)->entry().text, "t49");
  EXPECT_EQ(panel->row(0)->time_label()->text(), "10:05");

  panel->delete_entry(panel->row(10)->entry());
  ASSERT_EQ(panel->row_count(), 50);
  EXPECT_EQ(panel->row(10)->entry().text, "t11");
  EXPECT_EQ(panel->row(49)->entry().text, "t50");
  EXPECT_EQ(panel->history().size(), 119u);
  EXPECT_TRUE(panel->history().save_pending());
}

// Every transcript rebuilds the rows: the old ones must really go, or a long session keeps
// fifty rows' worth of widgets per dictation.
TEST_F(TranscriptPanelTest, RebuildsLeaveOnlyTheRowsShown) {
  auto panel = open(injector());
  panel->hide();  // the floating widget keeps its list folded away until the user opens it
  // As the program adds them: each from the event loop, which runs on between dictations.
  for (int i = 0; i < 5; ++i) {
    QMetaObject::invokeMethod(
        panel.get(), [&panel, i] { panel->add("dictation " + std::to_string(i), 2, 1.0); }, Qt::QueuedConnection);
    QTest::qWait(20);
  }
  // Folded, the list holds no rows at all; opened, exactly the ones it shows.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(panel->row_count(), 0);
  EXPECT_TRUE(panel->findChildren<TranscriptRow*>().isEmpty());
  panel->show();
  ASSERT_EQ(panel->row_count(), 5);
  EXPECT_EQ(panel->row(0)->entry().text, "dictation 4");
  EXPECT_EQ(panel->findChildren<TranscriptRow*>().size(), 5);
}

TEST_F(TranscriptPanelTest, TheTextBoxIsAsHighAsItsLines) {
  auto panel = open(injector());
  panel->add("one line");
  panel->add("first\nsecond\nthird", 3, 1.0);
  panel->add(std::string(400, 'w') + " and no line break");
  ASSERT_EQ(panel->row_count(), 3);
  RowTextBox* long_line = panel->row(0)->text_box();
  RowTextBox* three = panel->row(1)->text_box();
  RowTextBox* one = panel->row(2)->text_box();
  EXPECT_EQ(three->line_count(), 3);
  EXPECT_EQ(one->line_count(), 1);
  EXPECT_EQ(long_line->line_count(), 1);
  EXPECT_EQ(three->height() - one->height(), 2 * one->fontMetrics().lineSpacing());
  EXPECT_EQ(long_line->height(), one->height());
  EXPECT_EQ(three->toPlainText(), "first\nsecond\nthird");
  // Every line is whole: the laid-out text is no taller than the box shows, once laid out.
  QCoreApplication::sendPostedEvents();
  for (RowTextBox* box : {long_line, three, one}) {
    double text_height = 0;
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
      text_height += box->document()->documentLayout()->blockBoundingRect(block).height();
    }
    EXPECT_LE(text_height, box->viewport()->height()) << box->full_text().toStdString();
  }
  EXPECT_EQ(one->viewport()->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(panel->row(0)->time_label()->cursor().shape(), Qt::PointingHandCursor);
}

// A line longer than the row shows as much as fits and ends in "…"; the whole transcript is
// still what a click types.
TEST_F(TranscriptPanelTest, ALineTooLongForTheRowEndsInAnEllipsis) {
  auto panel = open(injector());
  const std::string long_line = "Please move the weekly planning meeting to Thursday afternoon and send the agenda";
  const struct {
    std::string text;
    QStringList shown_ends;  // how each shown line ends
  } cases[] = {
      {long_line, {"\u2026"}},
      {"Groceries:\n" + long_line + "\nthe good coffee", {":", "\u2026", "coffee"}},
      {"Ship it.", {"Ship it."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    panel->add(c.text);
    ASSERT_GE(panel->row_count(), 1);
    RowTextBox* box = panel->row(0)->text_box();
    const QStringList expected_ends = c.shown_ends;
    const auto shown = [box] { return box->toPlainText().split(QLatin1Char('\n')); };
    // The row is laid out, and its text fitted to its width, once the event loop has run.
    const auto fitted = [&] {
      const QStringList lines = shown();
      if (lines.size() != expected_ends.size()) return false;
      for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].endsWith(expected_ends[i])) return false;
      }
      return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(fitted));
    ASSERT_EQ(shown().size(), expected_ends.size());
    for (qsizetype i = 0; i < expected_ends.size(); ++i) {
      EXPECT_TRUE(shown()[i].endsWith(expected_ends[i])) << shown()[i].toStdString();
      EXPECT_LE(box->fontMetrics().horizontalAdvance(shown()[i]), box->viewport()->width());
    }
    EXPECT_EQ(box->full_text(), QString::fromStdString(c.text));
    QTest::mouseClick(panel->row(0), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(injected_.back(), c.text);
  }
}

// The row cut by the bottom edge fades out while more rows lie below; at the end of the list,
// or with rows that all fit, nothing covers them.
TEST_F(TranscriptPanelTest, TheBottomEdgeFadesOnlyWhileMoreRowsLieBelow) {
  write_entries(dir_.path(), numbered(8));
  auto panel = open(injector());
  QScrollBar* bar = panel->verticalScrollBar();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }));
  EXPECT_TRUE(panel->bottom_fade()->isVisible());
  EXPECT_EQ(panel->bottom_fade()->geometry().bottom(), panel->viewport()->rect().bottom());
  bar->setValue(bar->maximum());
  EXPECT_FALSE(panel->bottom_fade()->isVisible());
  bar->setValue(0);
  EXPECT_TRUE(panel->bottom_fade()->isVisible());
  for (int i = 0; i < 6; ++i) panel->delete_entry(panel->row(0)->entry());
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == 0; }));
  EXPECT_FALSE(panel->bottom_fade()->isVisible());
}

TEST_F(TranscriptPanelTest, AnEmptyListSaysSoUntilATranscriptComes) {
  auto panel = open(injector());
  EXPECT_TRUE(panel->empty_note()->isVisible());
  EXPECT_EQ(panel->empty_note()->text(), QStringLiteral("No transcripts yet"));
  panel->add("hello there", 2, 1.0);
  EXPECT_FALSE(panel->empty_note()->isVisible());
  // Emptied elsewhere (the settings' Clear All) while folded away: opened again, it says so.
  panel->hide();
  panel->history().clear_and_save();
  QCoreApplication::processEvents();
  panel->show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return panel->empty_note()->isVisible(); }));
  EXPECT_EQ(panel->row_count(), 0);
}

TEST_F(TranscriptPanelTest, BlankTranscriptsAddNoRow) {
  auto panel = open(injector());
  panel->add("  \n ");
  EXPECT_EQ(panel->row_count(), 0);
  EXPECT_FALSE(panel->history().save_pending());
}

TEST_F(TranscriptPanelTest, AClickInjectsButADragThatSelectsDoesNot) {
  write_entries(dir_.path(), {"hello wonderful world"});
  auto panel = open(injector());
  RowTextBox* box = panel->row(0)->text_box();
  QWidget* text = box->viewport();
  QTextCursor first_character(box->document());
  const QPoint start = box->cursorRect(first_character).center() + QPoint(2, 0);

  send_mouse(text, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  send_mouse(text, QEvent::MouseMove, start + QPoint(60, 0), Qt::NoButton, Qt::LeftButton);
  send_mouse(text, QEvent::MouseButtonRelease, start + QPoint(60, 0), Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(box->textCursor().hasSelection());
  EXPECT_TRUE(injected_.empty());

  send_mouse(text, QEvent::MouseButtonPress, start + QPoint(20, 0), Qt::LeftButton, Qt::LeftButton);
  send_mouse(text, QEvent::MouseButtonRelease, start + QPoint(20, 0), Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(box->textCursor().hasSelection());
  EXPECT_EQ(injected_, std::vector<std::string>{"hello wonderful world"});

  send_mouse(panel->row(0)->time_label(), QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(injected_.size(), 2u);
}

TEST_F(TranscriptPanelTest, WithoutAnInjectorAClickCopiesAndTypeAgainDoesNothing) {
  write_entries(dir_.path(), {"copy me"});
  auto panel = open(nullptr);
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText("before");

  right_click(panel->row(0)->time_label());
  QMenu* menu = panel->open_row_menu();
  ASSERT_NE(menu, nullptr);
  action(menu, "Type again")->trigger();
  EXPECT_EQ(clipboard->text(), "before");

  send_mouse(panel->row(0), QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(clipboard->text(), "copy me");
}

TEST_F(TranscriptPanelTest, TheRowMenuActsOnItsRow) {
  write_entries(dir_.path(), {"first", "second"});
  auto panel = open(injector());
  QGuiApplication::clipboard()->setText("before");

  right_click(panel->row(1)->text_box()->viewport());
  QMenu* menu = panel->open_row_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->windowFlags() & Qt::Popup);
  QStringList items;
  for (QAction* item : menu->actions()) items << (item->isSeparator() ? "-" : item->text());
  EXPECT_EQ(items, (QStringList{"Type again", "Add word correction\u2026", "-", "Copy", "Delete"}));

  // Typed only once the menu, which holds the keyboard while open, is gone.
  action(menu, "Type again")->trigger();
  EXPECT_TRUE(injected_.empty());
  menu->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(injected_, std::vector<std::string>{"second"});
  right_click(panel->row(1)->text_box()->viewport());
  action(panel->open_row_menu(), "Copy")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "second");
  right_click(panel->row(1)->text_box()->viewport());
  action(panel->open_row_menu(), "Delete")->trigger();
  ASSERT_EQ(panel->row_count(), 1);
  EXPECT_EQ(panel->row(0)->entry().text, "first");
  EXPECT_TRUE(panel->history().save_pending());
}

TEST_F(TranscriptPanelTest, ARightClickOpensOnlyThisRowsMenuAndReplacesAnOpenOne) {
  write_entries(dir_.path(), {"first", "second"});
  Host host;
  auto panel = open(injector(), nullptr, &host);
  right_click(panel->row(0)->time_label());
  QMenu* first = panel->open_row_menu();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  right_click(panel->row(1));
  QMenu* second = panel->open_row_menu();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(host.menus, 0);
  QPointer<QMenu> closed(first);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed.isNull());
}

TEST_F(TranscriptPanelTest, ASelectedWordBecomesTheCorrectionPrefill) {
  write_entries(dir_.path(), {"the quick brwn fox"});
  auto panel = open(injector());
  RowTextBox* box = panel->row(0)->text_box();
  QTextCursor selection = box->textCursor();
  selection.setPosition(10);
  selection.setPosition(15, QTextCursor::KeepAnchor);  // "brwn " with its space
  box->setTextCursor(selection);

  right_click(box->viewport());
  action(panel->open_row_menu(), "Add word correction\u2026")->trigger();
  auto* dialog = panel->findChild<CorrectionDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(dialog->wrong_field()->text(), "brwn");
  EXPECT_EQ(dialog->focusWidget(), dialog->right_field());
  QTest::keyClicks(dialog->right_field(), "brown");
  QPointer<CorrectionDialog> alive(dialog);
  QTest::keyClick(dialog->right_field(), Qt::Key_Return);
  EXPECT_EQ(corrections_, (std::vector<std::pair<std::string, std::string>>{{"brwn", "brown"}}));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  EXPECT_TRUE(injected_.empty());
}

TEST_F(TranscriptPanelTest, ThePaletteRebuildsTheRowsTheAccentOnlyTheScrollbar) {
  write_entries(dir_.path(), {"first"});
  auto panel = open(injector());
  QPointer<TranscriptRow> before(panel->row(0));

  theme::set_accent("#f59e0b");
  panel->refresh_accent();
  EXPECT_EQ(panel->row(0), before.data());
  EXPECT_TRUE(panel->verticalScrollBar()->styleSheet().contains("#f59e0b"));

  theme::set_mode("light");
  panel->refresh_theme();
  ASSERT_EQ(panel->row_count(), 1);
  EXPECT_NE(panel->row(0), before.data());
  EXPECT_EQ(panel->row(0)->text_box()->palette().color(QPalette::Base), QColor("#e0e0ea"));
  EXPECT_EQ(panel->row(0)->text_box()->palette().color(QPalette::Text), QColor("#1a1a2e"));
  EXPECT_EQ(panel->row(0)->time_label()->palette().color(QPalette::WindowText), QColor("#555570"));
  const QImage image = panel->grab().toImage();
  EXPECT_EQ(image.pixelColor(1, image.height() - 2), QColor("#f0f0f5"));
}

TEST_F(TranscriptPanelTest, TheConfiguredLimitAppliesAndClearEmptiesTheList) {
  write_entries(dir_.path(), {"a", "b", "c"});
  LiveConfig config(Config{.history_max_entries = 3});
  auto panel = open(injector(), &config);
  panel->add("d");
  EXPECT_EQ(panel->row_count(), 3);
  EXPECT_EQ(panel->row(2)->entry().text, "b");
  panel->clear();
  EXPECT_EQ(panel->row_count(), 0);
  EXPECT_FALSE(panel->history().save_pending());
}

TEST_F(TranscriptPanelTest, APendingSaveIsWrittenWhenThePanelGoes) {
  auto panel = open(injector());
  panel->add("keep me", 2, 0.5);
  panel.reset();
  EXPECT_EQ(json_io::read_file(dir_.path() / "history.json")[0]["text"], "keep me");
}

TEST(CorrectionDialogTest, EnterMovesOnThenSavesAndEmptyFieldsAreRefused) {
  std::vector<std::pair<std::string, std::string>> saved;
  auto* dialog = new CorrectionDialog(nullptr, [&](const std::string& w, const std::string& r) { saved.emplace_back(w, r); });
  QPointer<CorrectionDialog> alive(dialog);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  EXPECT_EQ(dialog->windowTitle(), "Add Word Correction");
  EXPECT_EQ(dialog->size(), QSize(320, 210));
  EXPECT_EQ(dialog->focusWidget(), dialog->wrong_field());

  for (const auto& [wrong, right] : {std::pair{"", "x"}, std::pair{"x", "   "}, std::pair{"  ", ""}}) {
    dialog->wrong_field()->setText(wrong);
    dialog->right_field()->setText(right);
    dialog->save_button()->click();
    EXPECT_TRUE(dialog->isVisible());
  }
  EXPECT_TRUE(saved.empty());

  dialog->wrong_field()->setText("  teh ");
  dialog->right_field()->clear();
  dialog->wrong_field()->setFocus();
  QTest::keyClick(dialog->wrong_field(), Qt::Key_Return);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), dialog->right_field());
  QTest::keyClicks(dialog->right_field(), " the ");
  QTest::keyClick(dialog->right_field(), Qt::Key_Return);
  EXPECT_EQ(saved, (std::vector<std::pair<std::string, std::string>>{{"teh", "the"}}));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
}

TEST(CorrectionDialogTest, CancelClosesWithoutSaving) {
  bool saved = false;
  auto* dialog = new CorrectionDialog(nullptr, [&](const std::string&, const std::string&) { saved = true; }, "word");
  QPointer<CorrectionDialog> alive(dialog);
  dialog->show();
  dialog->right_field()->setText("other");
  dialog->cancel_button()->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  EXPECT_FALSE(saved);
}

}  // namespace
}  // namespace talvix::ui
