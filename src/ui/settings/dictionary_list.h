#pragma once
// The Dictionary tab's list: one painted row per correction, wrong form and right form side by
// side, sorted as the CSV export is, each with a "×" that deletes it. Painted rather than built
// from widgets, so that an imported list of thousands appears at once.

#include <functional>
#include <string>

#include <QListView>

#include "core/text/dictionary.h"

namespace talvix::ui {

class DictionaryListModel;

class DictionaryList : public QListView {
 public:
  static constexpr int DELETE_WIDTH = 24;
  using DeleteFn = std::function<void(const std::string& wrong)>;

  DictionaryList(DeleteFn on_delete, QWidget* parent);

  void set_corrections(const CorrectionMap& corrections);
  int rows() const;
  const CorrectionMap::Entry& entry(int row) const;
  // Where the row's "×" is, in the viewport.
  QRect delete_rect(int row) const;

 private:
  DictionaryListModel* model_;
};

}  // namespace talvix::ui
