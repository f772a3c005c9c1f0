/*
 * Shows the corrections as painted rows and turns a click on a row's "×" into a call of the delete
 * callback. The model keeps a sorted copy of the corrections, the delegate reads it by row number
 * to paint, and the view connects the two. Deleting does not change the model here: the owner's
 * callback is expected to change the data and pass a new set to set_corrections.
 */
#include "ui/settings/dictionary_list.h"

#include <algorithm>

#include <QAbstractListModel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "core/text/dictionary_csv.h"
#include "ui/theme.h"

namespace talvix::ui {

// A flat model over the sorted copy. The display role offers just the wrong form; the delegate
// takes both forms straight from entry().
class DictionaryListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override {
    // A valid parent is a row, and rows have no children; a list model must answer 0 for it.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    return QString::fromStdString(entry(index.row()).first);
  }

  // The row is not checked, so callers must stay within 0 and rowCount() - 1.
  const CorrectionMap::Entry& entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }

  void set_corrections(const CorrectionMap& corrections) {
    // The reset makes the view drop its indexes before the rows change; an index or entry
    // reference from before must not be used afterwards.
    beginResetModel();
    entries_ = dictionary_csv::sorted(corrections);
    endResetModel();
  }

 private:
  std::vector<CorrectionMap::Entry> entries_;
};

namespace {

constexpr int DICTIONARY_ROW_HEIGHT = 26;

// More than a row can show; an imported cell may be megabytes long and is painted often.
QString cell_text(const std::string& text) {
  constexpr std::size_t shown_bytes = 512;
  // The cut may fall inside a multi-byte character, which then decodes to a replacement character
  // at the very end, where eliding hides it as long as the text overfills the column.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(std::min(text.size(), shown_bytes)));
}

// Painting, hit testing and delete_rect() all use this, so the drawn and the clickable area stay
// the same. In a row from 0 to 299 the area starts at 299 - 24 - 4 = 271 and ends at 294.
QRect delete_area(const QRect& row) {
  return {row.right() - DictionaryList::DELETE_WIDTH - 4, row.top(), DictionaryList::DELETE_WIDTH, row.height()};
}

class DictionaryRowDelegate : public QStyledItemDelegate {
 public:
  DictionaryRowDelegate(DictionaryList::DeleteFn on_delete, QObject* parent)
      : QStyledItemDelegate(parent), on_delete_(std::move(on_delete)) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {0, DICTIONARY_ROW_HEIGHT}; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The cast holds only while the view uses DictionaryListModel directly; a proxy model in
    // between would break it.
    const auto& [wrong, right] = static_cast<const DictionaryListModel&>(*index.model()).entry(index.row());
    const theme::Colors& colors = theme::colors();
    painter->save();
    const QRect cross = delete_area(option.rect);
    // The hover state belongs to the whole row, so the box lights up wherever in the row the
    // pointer is.
    if (option.state & QStyle::State_MouseOver) painter->fillRect(cross, colors.border);
    painter->setFont(theme::FONT_LABEL.qfont());
    // Two equal columns left of the "×".
    const int column = (cross.left() - option.rect.left() - 8) / 2;
    // For a row 300 wide the "×" starts at 271, so a column is (271 - 8) / 2 = 131: the first text
    // takes 8 to 130, the second 138 to 260.
    const QRect first(option.rect.left() + 8, option.rect.top(), column - 8, option.rect.height());
    const QRect second(first.right() + 8, option.rect.top(), column - 8, option.rect.height());
    const QFontMetrics metrics = painter->fontMetrics();
    painter->setPen(colors.text_primary);
    painter->drawText(first, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(cell_text(wrong), Qt::ElideRight, first.width()));
    painter->setPen(colors.text_secondary);
    painter->drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(cell_text(right), Qt::ElideRight, second.width()));
    painter->drawText(cross, Qt::AlignCenter, QStringLiteral("\u00d7"));
    painter->restore();
  }

  // The view offers mouse events to the delegate before it looks at the edit triggers, so
  // NoEditTriggers keeps editors away but not these clicks.
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton && delete_area(option.rect).contains(mouse->position().toPoint())) {
        // A copy: deleting rebuilds the list this row belongs to.
        const std::string wrong = static_cast<const DictionaryListModel&>(*model).entry(index.row()).first;
        on_delete_(wrong);
        // The index may be stale after the callback, so the event ends here and does not reach the
        // base class.
        return true;
      }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  }

 private:
  DictionaryList::DeleteFn on_delete_;
};

}  // namespace

DictionaryList::DictionaryList(DeleteFn on_delete, QWidget* parent)
    : QListView(parent), model_(new DictionaryListModel(this)) {
  setObjectName(QStringLiteral("dictionaryList"));
  setModel(model_);
  setItemDelegate(new DictionaryRowDelegate(std::move(on_delete), this));
  // Lets the view take one row's size for all of them instead of asking for each, which matters
  // with thousands of rows.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setMouseTracking(true);  // the "×" under the pointer lights up
}

void DictionaryList::set_corrections(const CorrectionMap& corrections) { model_->set_corrections(corrections); }

int DictionaryList::rows() const { return model_->rowCount(); }

const CorrectionMap::Entry& DictionaryList::entry(int row) const { return model_->entry(row); }

QRect DictionaryList::delete_rect(int row) const { return delete_area(visualRect(model_->index(row))); }

}  // namespace talvix::ui
