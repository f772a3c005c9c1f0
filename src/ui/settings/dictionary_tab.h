#pragma once
// The Dictionary tab: the user's word corrections, added, deleted and exchanged with CSV files.
// Every change starts from the program's corrections as they are at that moment, so that one
// the transcript panel added meanwhile is kept, and hands the whole list back to be stored.
// A CSV file is read on a thread of its own, with its progress shown and a way to cancel it.

#include <atomic>
#include <memory>
#include <string>

#include <QWidget>

#include "core/base/worker_group.h"
#include "core/text/dictionary_csv.h"

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace talvix::ui {

class DictionaryList;
class SettingsHost;

class DictionaryTab : public QWidget {
 public:
  explicit DictionaryTab(SettingsHost& host, QWidget* parent = nullptr);

  DictionaryList* list() const { return list_; }
  QLineEdit* wrong_entry() const { return wrong_; }
  QLineEdit* right_entry() const { return right_; }
  // Shown while a file is imported.
  QProgressBar* import_progress() const { return progress_; }

  // Merges the file's corrections into the list, all or none, and reports in a message box;
  // returns at once. A cancelled import changes nothing and reports nothing.
  void import_from(const QString& file);
  void export_to(const QString& file);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void _rebuild();
  void _add_row();
  void _commit();
  void _delete(const std::string& wrong);
  void _show_importing(bool importing);
  void _merge(const dictionary_csv::Imported& imported);

  SettingsHost& host_;
  DictionaryList* list_;
  QWidget* entry_row_;
  QLineEdit* wrong_;
  QLineEdit* right_;
  QPushButton* import_button_;
  QWidget* import_row_;
  QProgressBar* progress_;
  std::shared_ptr<std::atomic<bool>> import_cancelled_;  // the running import's, shared with its thread
  WorkerGroup workers_;  // last: stopped before the rest goes
};

}  // namespace talvix::ui
