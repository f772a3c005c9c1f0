#include "ui/components/transcript_panel.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include "core/base/paths.h"
#include "core/records/config.h"
#include "ui/correction_dialog.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

constexpr int ROW_RADIUS = 6;
constexpr int TIME_W = 36;
constexpr int FADE_H = 18;

QColor colour(const std::string& name) { return theme::qcolor(name); }

QString menu_style_sheet() {
  using namespace theme;
  return QStringLiteral(
             "QMenu { background: %1; border: 1px solid %2; padding: 4px 0px; }"
             "QMenu::item { background: %1; color: %3; padding: 4px 8px; }"
             "QMenu::item:selected { background: %2; color: %4; }"
             "QMenu::separator { height: 1px; background: %2; margin: 2px 4px; }")
      .arg(QString::fromStdString(SURFACE()), QString::fromStdString(BORDER()),
           QString::fromStdString(TEXT_PRIMARY()), QString::fromStdString(ON_BORDER()));
}

// The list's background, from clear to solid: the row that the edge cuts fades out, which reads
// as "more below" where a row sliced off sharply looks broken.
class BottomFade : public QWidget {
 public:
  explicit BottomFade(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QColor solid = theme::colors().bg;
    QColor clear = solid;
    clear.setAlpha(0);
    QLinearGradient fade(0, 0, 0, height());
    fade.setColorAt(0, clear);
    fade.setColorAt(1, solid);
    painter.fillRect(rect(), fade);
  }
};

}  // namespace

QString elide_lines(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) line = metrics.elidedText(line, Qt::ElideRight, width);
  return lines.join(QLatin1Char('\n'));
}

RowTextBox::RowTextBox(const QString& text, QWidget* parent) : QPlainTextEdit(text, parent), full_text_(text) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  setFont(theme::FONT_LABEL.qfont());
  // Wrapped, a long line would run on below the box's height and be cut off without a mark.
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  // The row's own margins space the text; the box adds none, so it shows whole lines only.
  document()->setDocumentMargin(0);
  QPalette colours = palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    colours.setColor(group, QPalette::Base, colour(theme::SURFACE()));
    colours.setColor(group, QPalette::Text, colour(theme::TEXT_PRIMARY()));
  }
  setPalette(colours);
  viewport()->setCursor(Qt::PointingHandCursor);
  // As high as the text has lines (by line breaks); a long line wraps inside that height.
  setFixedHeight(line_count() * fontMetrics().lineSpacing());
}

int RowTextBox::line_count() const { return std::max(1, document()->blockCount()); }

void RowTextBox::mousePressEvent(QMouseEvent* event) {
  left_pressed_ = event->button() == Qt::LeftButton;
  QPlainTextEdit::mousePressEvent(event);
}

void RowTextBox::mouseReleaseEvent(QMouseEvent* event) {
  QPlainTextEdit::mouseReleaseEvent(event);
  // Decided on release, once the selection is final: a slow drag never injects. The state is
  // reset before the signal, whose receivers may rebuild the list and delete this box.
  const bool plain = event->button() == Qt::LeftButton && left_pressed_ && !textCursor().hasSelection();
  left_pressed_ = false;
  if (plain) emit plain_click();
}

void RowTextBox::contextMenuEvent(QContextMenuEvent* event) {
  emit menu_requested(event->globalPos());
  event->accept();
}

void RowTextBox::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  // The text cursor's width stays free at the end of a line, or the last letter would go.
  const QString shown = elide_lines(full_text_, fontMetrics(), viewport()->width() - cursorWidth());
  if (shown != toPlainText()) setPlainText(shown);
}

TranscriptRow::TranscriptRow(TranscriptEntry entry, QWidget* parent) : QFrame(parent), entry_(std::move(entry)) {
  setCursor(Qt::PointingHandCursor);

  time_label_ = new QLabel(QString::fromStdString(entry_.time_str()), this);
  time_label_->setFont(theme::FONT_SMALL.qfont());
  time_label_->setFixedWidth(TIME_W);
  time_label_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  QPalette label_colours = time_label_->palette();
  label_colours.setColor(QPalette::WindowText, colour(theme::TEXT_SECONDARY()));
  time_label_->setPalette(label_colours);
  time_label_->setCursor(Qt::PointingHandCursor);

  text_box_ = new RowTextBox(QString::fromStdString(entry_.text), this);

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setHorizontalSpacing(4);
  // The label's smaller text stands on the same baseline as the first line of the text.
  time_label_->setContentsMargins(
      0, QFontMetrics(text_box_->font()).ascent() - QFontMetrics(time_label_->font()).ascent(), 0, 0);
  layout->addWidget(time_label_, 0, 0, Qt::AlignTop);
  layout->addWidget(text_box_, 0, 1);
  layout->setColumnStretch(1, 1);

  connect(text_box_, &RowTextBox::plain_click, this, &TranscriptRow::clicked);
  connect(text_box_, &RowTextBox::menu_requested, this, &TranscriptRow::menu_requested);
}

QString TranscriptRow::selected_text() const { return text_box_->textCursor().selectedText().trimmed(); }

void TranscriptRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
  event->accept();
}

void TranscriptRow::contextMenuEvent(QContextMenuEvent* event) {
  // This row's menu only: the floating widget's own menu must not open as well.
  emit menu_requested(event->globalPos());
  event->accept();
}

void TranscriptRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme::colors().surface);
  painter.drawRoundedRect(QRectF(rect()), ROW_RADIUS, ROW_RADIUS);
}

TranscriptPanel::TranscriptPanel(QWidget* parent, InjectFn on_inject, AddCorrectionFn on_add_correction,
                                 const LiveConfig* config, std::filesystem::path data_dir)
    : QScrollArea(parent),
      on_inject_(std::move(on_inject)),
      on_add_correction_(std::move(on_add_correction)),
      config_(config) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = new QWidget;
  list_->setAutoFillBackground(true);
  list_layout_ = new QVBoxLayout(list_);
  list_layout_->setContentsMargins(4, 2, 4, 2);
  list_layout_->setSpacing(4);
  empty_note_ = new QLabel(QStringLiteral("No transcripts yet"), list_);
  empty_note_->setFont(theme::FONT_LABEL.qfont());
  empty_note_->setAlignment(Qt::AlignCenter);
  empty_note_->setContentsMargins(0, 24, 0, 0);
  empty_note_->hide();
  list_layout_->addWidget(empty_note_);
  list_layout_->addStretch(1);
  setWidget(list_);
  bottom_fade_ = new BottomFade(viewport());
  bottom_fade_->hide();
  QScrollBar* bar = verticalScrollBar();
  connect(bar, &QScrollBar::rangeChanged, this, &TranscriptPanel::_place_bottom_fade);
  connect(bar, &QScrollBar::valueChanged, this, &TranscriptPanel::_place_bottom_fade);

  if (data_dir.empty()) data_dir = paths::user_data_dir();
  // The store reads the file on its own thread; the rows follow on this one.
  store_ = std::make_unique<HistoryStore>(std::move(data_dir), _max_entries(), [this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          _rebuild();
          emit history_loaded();
        },
        Qt::QueuedConnection);
  });
  // Changes made elsewhere (the settings' History tab) show here too.
  listener_ = store_->subscribe([this] {
    if (rebuild_queued_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
          rebuild_queued_ = false;
          // Its own changes are on screen already; rows it would rebuild may be in use.
          _rebuild_unless_shown();
        },
        Qt::QueuedConnection);
  });
  refresh_theme();
  // A save still pending when the program quits is written before it exits.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { store_->flush(); });
}

TranscriptPanel::~TranscriptPanel() {
  if (row_menu_) {
    // A "Type again" waiting for the menu to go must not reach a panel that is going itself.
    disconnect(row_menu_, nullptr, this, nullptr);
    row_menu_->close();
  }
  store_->unsubscribe(listener_);
  store_.reset();
}

int TranscriptPanel::_max_entries() const {
  return config_ ? config_->snapshot().history_max_entries : DEFAULT_HISTORY_MAX_ENTRIES;
}

void TranscriptPanel::add(const std::string& text, int word_count, double duration_secs) {
  store_->set_max_entries(_max_entries());
  if (store_->add(text, word_count, duration_secs)) _rebuild();
}

void TranscriptPanel::delete_entry(const TranscriptEntry& entry) {
  store_->set_max_entries(_max_entries());
  if (store_->remove(entry)) _rebuild();
}

void TranscriptPanel::clear() {
  store_->clear();
  _rebuild();
}

void TranscriptPanel::refresh_theme() {
  QPalette colours = list_->palette();
  colours.setColor(QPalette::Window, colour(theme::BG()));
  list_->setPalette(colours);
  viewport()->setPalette(colours);
  QPalette note_colours = empty_note_->palette();
  note_colours.setColor(QPalette::WindowText, colour(theme::TEXT_SECONDARY()));
  empty_note_->setPalette(note_colours);
  bottom_fade_->update();
  _style_scrollbar();
  _rebuild();
}

void TranscriptPanel::refresh_accent() { _style_scrollbar(); }

void TranscriptPanel::_style_scrollbar() {
  using namespace theme;
  verticalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:vertical { background: %1; width: 8px; margin: 0px; border: none; }"
                     "QScrollBar::handle:vertical { background: %2; border-radius: 4px; min-height: 20px; }"
                     "QScrollBar::handle:vertical:hover { background: %3; }"
                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
                     "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
          .arg(QString::fromStdString(BG()), QString::fromStdString(BORDER()), QString::fromStdString(ACCENT())));
}

void TranscriptPanel::_rebuild() {
  // Deleted later: the row whose click led here may still be on the call stack.
  for (TranscriptRow* row : rows_) {
    row->hide();
    row->deleteLater();
  }
  rows_.clear();
  _show_empty_note();
  // Each row is a few widgets and a text document (tens of kilobytes); a list folded away for a
  // long run of dictations should not hold fifty of them. Opening it builds them.
  if (!isVisible()) return;
  for (TranscriptEntry& entry : store_->newest(MAX_ENTRIES)) {
    auto* row = new TranscriptRow(std::move(entry), list_);
    connect(row, &TranscriptRow::clicked, this, [this, row] { _click(row->entry().text); });
    connect(row, &TranscriptRow::menu_requested, this, [this, row](QPoint at) { _show_row_menu(row, at); });
    // Before the stretch that keeps the rows at the top.
    list_layout_->insertWidget(list_layout_->count() - 1, row);
    rows_.push_back(row);
  }
}

void TranscriptPanel::showEvent(QShowEvent* event) {
  _rebuild_unless_shown();
  QScrollArea::showEvent(event);
}

void TranscriptPanel::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  _place_bottom_fade();
}

void TranscriptPanel::_place_bottom_fade() {
  const QScrollBar* bar = verticalScrollBar();
  bottom_fade_->setGeometry(0, viewport()->height() - FADE_H, viewport()->width(), FADE_H);
  bottom_fade_->setVisible(bar->value() < bar->maximum());
  bottom_fade_->raise();
}

void TranscriptPanel::_show_empty_note() {
  // Not before the history is read: an empty list then says nothing yet.
  empty_note_->setVisible(store_->is_loaded() && store_->size() == 0);
}

void TranscriptPanel::_rebuild_unless_shown() {
  _show_empty_note();
  const std::vector<TranscriptEntry> entries = store_->newest(MAX_ENTRIES);
  const bool shown = std::equal(rows_.begin(), rows_.end(), entries.begin(), entries.end(),
                                [](const TranscriptRow* row, const TranscriptEntry& entry) { return row->entry() == entry; });
  if (!shown) _rebuild();
}

void TranscriptPanel::_click(std::string text) {
  if (on_inject_) on_inject_(std::move(text));
  else _copy(text);
}

void TranscriptPanel::_copy(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void TranscriptPanel::_show_row_menu(TranscriptRow* row, QPoint global_pos) {
  if (row_menu_) row_menu_->close();

  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setFont(theme::FONT_LABEL.qfont());
  menu->setStyleSheet(menu_style_sheet());
  const TranscriptEntry entry = row->entry();
  // Rows are rebuilt whenever the history changes; an action that outlives its row still works.
  const QPointer<TranscriptRow> source(row);

  connect(menu->addAction(QStringLiteral("Type again")), &QAction::triggered, this, [this, menu, entry] {
    // The open menu holds the keyboard until it is gone; keys typed before that would land in it.
    connect(menu, &QObject::destroyed, this, [this, text = entry.text] {
      if (on_inject_) on_inject_(text);
    });
  });
  connect(menu->addAction(QStringLiteral("Add word correction\u2026")), &QAction::triggered, this,
          [this, source] { _open_correction_dialog(source ? source->selected_text() : QString()); });
  menu->addSeparator();
  connect(menu->addAction(QStringLiteral("Copy")), &QAction::triggered, this, [this, entry] { _copy(entry.text); });
  connect(menu->addAction(QStringLiteral("Delete")), &QAction::triggered, this,
          [this, entry] { delete_entry(entry); });

  row_menu_ = menu;
  menu->popup(global_pos);
}

CorrectionDialog* TranscriptPanel::_open_correction_dialog(const QString& prefill) {
  auto* dialog = new CorrectionDialog(
      window(),
      [on_add_correction = on_add_correction_](const std::string& wrong, const std::string& right) {
        if (on_add_correction) on_add_correction(wrong, right);
      },
      prefill);
  emit correction_dialog_opening(dialog);
  dialog->show();
  return dialog;
}

}  // namespace talvix::ui
