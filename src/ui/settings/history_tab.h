#pragma once
// The History tab: the transcript history searched, typed again, copied, deleted one by one or
// all at once, and exported as CSV. It works on the transcript panel's store, the one owner of
// history.json, and follows every change to it, the panel's new transcripts included.

#include <atomic>
#include <functional>
#include <string>

#include <QWidget>

#include "core/base/worker_group.h"

class QLineEdit;
class QPushButton;

namespace talvix {
class HistoryStore;
}

namespace talvix::ui {

class HistoryList;

class HistoryTab : public QWidget {
 public:
  using InjectFn = std::function<void(std::string text)>;

  // Without a store the list stays empty. Without an injector, "Type again" copies instead.
  HistoryTab(HistoryStore* store, InjectFn inject, QWidget* parent = nullptr);
  ~HistoryTab() override;

  HistoryList* list() const { return list_; }
  QLineEdit* search() const { return search_; }

  // Writes every entry, whatever the search, to `file` and reports in a message box.
  void export_to(const QString& file);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _reload();
  void _reinject();
  void _copy();
  void _delete();
  void _export();
  void _clear_all();
  void _update_buttons();

  HistoryStore* store_;
  InjectFn inject_;
  QLineEdit* search_;
  HistoryList* list_;
  QPushButton* reinject_;
  QPushButton* copy_;
  QPushButton* delete_;
  int listener_ = -1;
  std::atomic<bool> reload_queued_{false};
  WorkerGroup workers_;  // last: stopped before the rest goes
};

}  // namespace talvix::ui
