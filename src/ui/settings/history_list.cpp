/*
 * Keeps the whole history in a model and paints one fixed-height row for each entry that passes
 * the search. Entries go from HistoryList into the model, which holds them in full, a lower-cased
 * copy of their texts and the indices of the matching ones. A row number is a place in that index
 * list, so it holds only until the next change of entries or search. Both changes reset the model,
 * which drops the current row; only a change of entries looks for it again. When no row is left,
 * the list paints a note instead.
 */
#include "ui/settings/history_list.h"

#include <optional>

#include <QAbstractListModel>
#include <QPainter>
#include <QStyledItemDelegate>

#include <fmt/format.h>

#include "ui/theme.h"

namespace talvix::ui {
namespace {

constexpr int HISTORY_ROW_HEIGHT = 24;
constexpr int TIME_WIDTH = 110;
constexpr int FIGURES_WIDTH = 60;
constexpr int TEXT_CHARS = 80;

// The first 16 characters of an ISO stamp are YYYY-MM-DDTHH:MM, so the seconds and whatever
// follows them fall away.
QString time_text(const TranscriptEntry& entry) {
  // Date and time to the minute.
  return QString::fromStdString(entry.timestamp.iso()).left(16).replace(QLatin1Char('T'), QLatin1Char(' '));
}

// The cut to 80 characters comes before the spaces are collapsed, so a long transcript is never
// processed whole for one row, and the result can be shorter than 80.
QString row_text(const TranscriptEntry& entry) {
  // One line per row: a transcript's line breaks show as spaces.
  return QString::fromStdString(entry.text).left(TEXT_CHARS).simplified();
}

// 12 words in 3.46 seconds give "12w 3.5s".
QString figures_text(const TranscriptEntry& entry) {
  return QString::fromStdString(fmt::format("{}w {:.1f}s", entry.word_count, entry.duration_secs));
}

class HistoryRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {0, HISTORY_ROW_HEIGHT}; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace

// lowered_ runs parallel to entries_, and shown_ holds ascending indices into both, so rows keep
// the order of the history. Whoever changes entries_ must rebuild the other two before the reset
// ends.
class HistoryListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
  }

  // Painting doesn't use this, as the delegate reads the entry itself. QAbstractItemView does: it
  // copies this text on the Copy shortcut and matches typed letters against it, hence the full
  // transcript and not the shortened row text.
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    return QString::fromStdString(entry(index.row()).text);
  }

  // The row must be below rowCount(); there is no check. The reference points into entries_ and
  // dies with the next set_entries().
  const TranscriptEntry& entry(int row) const { return entries_[shown_[static_cast<std::size_t>(row)]]; }

  void set_entries(std::vector<TranscriptEntry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    // Lower-cased once here, so that a keystroke in the search only compares.
    lowered_.clear();
    lowered_.reserve(entries_.size());
    for (const TranscriptEntry& e : entries_) lowered_.push_back(QString::fromStdString(e.text).toLower());
    _filter();
    endResetModel();
  }

  void set_search(const QString& search) {
    beginResetModel();
    search_ = search;
    _filter();
    endResetModel();
  }

  const std::vector<TranscriptEntry>& entries() const { return entries_; }
  const QString& search() const { return search_; }

 private:
  void _filter() {
    shown_.clear();
    const QString lowered = search_.toLower();
    // With "an" typed, entries 0 and 3 containing it make shown_ {0, 3}, and row 1 is then entry
    // 3. An empty search lets every index through.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (lowered.isEmpty() || lowered_[i].contains(lowered)) shown_.push_back(i);
    }
  }

  std::vector<TranscriptEntry> entries_;
  std::vector<QString> lowered_;
  std::vector<std::size_t> shown_;
  QString search_;  // as typed
};

// Defined after the model because it needs the complete type. The cast is unchecked, so this
// delegate fits only a view whose model is a HistoryListModel.
void HistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto& model = static_cast<const HistoryListModel&>(*index.model());
  const TranscriptEntry& entry = model.entry(index.row());
  const theme::Colors& colors = theme::colors();
  painter->save();
  // One pixel is left free above and below, so fills of neighbouring rows stand two pixels apart.
  const QRect row = option.rect.adjusted(0, 1, 0, -1);
  if (option.state & QStyle::State_Selected) painter->fillRect(row, colors.border);
  else if (index.row() % 2 == 0) painter->fillRect(row, colors.surface);
  painter->setFont(theme::FONT_SMALL.qfont());
  const QRect time(row.left() + 8, row.top(), TIME_WIDTH, row.height());
  const QRect figures(row.right() - 8 - FIGURES_WIDTH, row.top(), FIGURES_WIDTH, row.height());
  // QRect::right() is the last pixel inside, left + width - 1. In a row from 0 to 399 the time
  // covers 8 to 117, the figures 331 to 390, and the text gets 331 - 8 - 117 - 8 = 198 pixels from
  // 125 on.
  const QRect text(time.right() + 8, row.top(), figures.left() - 8 - time.right() - 8, row.height());
  painter->setPen(colors.text_secondary);
  painter->drawText(time, Qt::AlignLeft | Qt::AlignVCenter, time_text(entry));
  painter->drawText(figures, Qt::AlignRight | Qt::AlignVCenter, figures_text(entry));
  painter->setPen(colors.text_primary);
  painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                    painter->fontMetrics().elidedText(row_text(entry), Qt::ElideRight, text.width()));
  painter->restore();
}

HistoryList::HistoryList(QWidget* parent) : QListView(parent), model_(new HistoryListModel(this)) {
  setObjectName(QStringLiteral("historyList"));
  setModel(model_);
  setItemDelegate(new HistoryRowDelegate(this));
  // Lets the view measure one row and use that for all, which holds because sizeHint() is
  // constant.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void HistoryList::set_entries(std::vector<TranscriptEntry> entries) {
  const TranscriptEntry* current = current_entry();
  // Copied before the model takes the new entries, since the pointer leads into the vector about
  // to be replaced. Afterwards the entry is found by value: of equal entries the first shown
  // becomes current, and one that is gone or filtered out leaves no current row.
  const std::optional<TranscriptEntry> kept = current ? std::optional(*current) : std::nullopt;
  model_->set_entries(std::move(entries));
  if (!kept) return;
  for (int row = 0; row < shown(); ++row) {
    if (shown_entry(row) == *kept) {
      setCurrentIndex(model_->index(row));
      return;
    }
  }
}

void HistoryList::set_search(const QString& search) { model_->set_search(search); }

const std::vector<TranscriptEntry>& HistoryList::entries() const { return model_->entries(); }

int HistoryList::shown() const { return model_->rowCount(); }

const TranscriptEntry& HistoryList::shown_entry(int row) const { return model_->entry(row); }

const TranscriptEntry* HistoryList::current_entry() const {
  const QModelIndex index = currentIndex();
  return index.isValid() ? &model_->entry(index.row()) : nullptr;
}

// An empty history is reported as such even while a search is typed; the search is blamed only
// when there are entries it could have matched.
QString HistoryList::empty_text() const {
  if (shown() > 0) return {};
  if (entries().empty()) return QStringLiteral("No transcripts yet");
  return QStringLiteral("No transcript contains \u201c%1\u201d").arg(model_->search());
}

void HistoryList::paintEvent(QPaintEvent* event) {
  QListView::paintEvent(event);
  const QString note = empty_text();
  if (note.isEmpty()) return;
  // The viewport is the surface the rows are drawn on, and the base class has finished its own
  // painting by now, so a second painter can open on it.
  QPainter painter(viewport());
  painter.setFont(theme::FONT_SMALL.qfont());
  painter.setPen(theme::colors().text_secondary);
  const QRect room = viewport()->rect().adjusted(16, 16, -16, -16);
  painter.drawText(room, Qt::AlignCenter | Qt::TextWordWrap, note);
}

}  // namespace talvix::ui
