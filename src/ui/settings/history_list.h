#pragma once
// The History tab's list: every transcript of the history, as few or as many as it holds,
// filtered by a search text. Rows are painted, not built from widgets, so ten thousand of them
// cost no more than the few on screen.

#include <vector>

#include <QListView>
#include <QString>

#include "core/records/history.h"

namespace talvix::ui {

class HistoryListModel;

class HistoryList : public QListView {
 public:
  explicit HistoryList(QWidget* parent);

  // The whole history, newest first; the search stays, and so does the current entry when it
  // is still there.
  void set_entries(std::vector<TranscriptEntry> entries);
  // Shows only the entries whose text contains `search`, ignoring case; empty shows all.
  void set_search(const QString& search);

  const std::vector<TranscriptEntry>& entries() const;
  int shown() const;
  // The entry shown in `row`.
  const TranscriptEntry& shown_entry(int row) const;
  // The entry of the current row, or nullptr.
  const TranscriptEntry* current_entry() const;
  // What the list says in place of rows when it shows none: that the history is empty, or
  // that nothing matches the search. Empty while rows show.
  QString empty_text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  HistoryListModel* model_;
};

}  // namespace talvix::ui
