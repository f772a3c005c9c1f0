#pragma once
// The scrollable list of recent transcripts under the floating widget. A left click types a
// transcript again into the focused application (or copies it when there is no injector); a
// right click opens a menu to type it again, copy or delete it, or to add a word correction for
// a misheard word. The history itself (entries, file, saving) is core/history.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QFrame>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>

#include "core/records/history.h"

class QLabel;
class QVBoxLayout;

namespace talvix {
class LiveConfig;
}

namespace talvix::ui {

class CorrectionDialog;

// Each line of `text` as it fits `width` pixels in `metrics`, a line too long cut short with "…".
QString elide_lines(const QString& text, const QFontMetrics& metrics, int width);

// The read-only text of a row: one line on screen per line of the transcript, a line too long
// for the row cut short with "…". A click that leaves no selection behind counts as a click on
// the transcript; a drag that selects part of the text does not.
class RowTextBox : public QPlainTextEdit {
  Q_OBJECT

 public:
  RowTextBox(const QString& text, QWidget* parent);
  // The number of lines as separated by line breaks, at least 1.
  int line_count() const;
  const QString& full_text() const { return full_text_; }

 signals:
  void plain_click();
  void menu_requested(QPoint global_pos);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString full_text_;
  bool left_pressed_ = false;
};

class TranscriptRow : public QFrame {
  Q_OBJECT

 public:
  TranscriptRow(TranscriptEntry entry, QWidget* parent);

  const TranscriptEntry& entry() const { return entry_; }
  QLabel* time_label() const { return time_label_; }
  RowTextBox* text_box() const { return text_box_; }
  // The selected part of the text, without surrounding whitespace.
  QString selected_text() const;

 signals:
  void clicked();
  void menu_requested(QPoint global_pos);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  TranscriptEntry entry_;
  QLabel* time_label_;
  RowTextBox* text_box_;
};

class TranscriptPanel : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr int MAX_ENTRIES = 50;  // rows shown; older entries stay in the history
  // Gets its own copy of the text: the row it came from may be rebuilt at any moment.
  using InjectFn = std::function<void(std::string text)>;
  using AddCorrectionFn = std::function<void(const std::string& wrong, const std::string& right)>;

  // Starts loading the history; its rows appear once it is read (history_loaded()). The file
  // is history.json in `data_dir` (the user data directory when empty); the retention limit
  // is the configuration's history_max_entries, read at every change.
  TranscriptPanel(QWidget* parent, InjectFn on_inject = {}, AddCorrectionFn on_add_correction = {},
                  const LiveConfig* config = nullptr, std::filesystem::path data_dir = {});
  // Writes a save that is still pending.
  ~TranscriptPanel() override;

  // Adds a transcript at the top (blank texts are ignored) and saves two seconds later.
  void add(const std::string& text, int word_count = 0, double duration_secs = 0.0);
  // Removes the entry, rebuilds the rows and saves two seconds later.
  void delete_entry(const TranscriptEntry& entry);
  // Empties the list, cancelling a pending save; returns once no write is in flight.
  void clear();
  // New palette: background and scrollbar colours, then every row anew.
  void refresh_theme();
  // New accent: the scrollbar only.
  void refresh_accent();

  HistoryStore& history() { return *store_; }
  // Rows exist only while the list is on screen (a folded list builds them when it opens).
  int row_count() const { return static_cast<int>(rows_.size()); }
  TranscriptRow* row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
  QMenu* open_row_menu() const { return row_menu_; }
  // What an empty list says instead of rows.
  QLabel* empty_note() const { return empty_note_; }
  // Shown over the bottom edge while more rows lie below it.
  QWidget* bottom_fade() const { return bottom_fade_; }

  void _rebuild();
  void _click(std::string text);
  void _show_row_menu(TranscriptRow* row, QPoint global_pos);
  void _copy(const std::string& text);
  CorrectionDialog* _open_correction_dialog(const QString& prefill);

 signals:
  void history_loaded();
  // The correction dialog is about to take the keyboard focus (shown right after this).
  void correction_dialog_opening(CorrectionDialog* dialog);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int _max_entries() const;
  // Rebuilds the rows unless they already show the newest entries.
  void _rebuild_unless_shown();
  void _show_empty_note();
  void _place_bottom_fade();
  void _style_scrollbar();

  InjectFn on_inject_;
  AddCorrectionFn on_add_correction_;
  const LiveConfig* config_;
  QWidget* list_;
  QVBoxLayout* list_layout_;
  QLabel* empty_note_;
  QWidget* bottom_fade_;
  std::vector<TranscriptRow*> rows_;
  QPointer<QMenu> row_menu_;
  std::unique_ptr<HistoryStore> store_;
  int listener_ = -1;
  std::atomic<bool> rebuild_queued_{false};
};

}  // namespace talvix::ui
