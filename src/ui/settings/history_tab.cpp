/*
 * Shows the store's history in a searchable list and lets the user act on the current row or on
 * the whole history. The store is the source: a change there queues a reload on the tab's thread,
 * and the reload hands the list a fresh copy. The row buttons follow the list's current entry and
 * have to be updated after each reset of its model, because a reset clears the current row without
 * a signal. Exports run on a worker with their own copy of the entries.
 */
#include "ui/settings/history_tab.h"

#include <limits>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/atomic_file.h"
#include "core/base/json_io.h"
#include "core/records/history.h"
#include "core/text/csv.h"
#include "ui/settings/history_list.h"
#include "ui/settings/report_to.h"
#include "ui/settings/tab_dialogs.h"
#include "ui/settings/tab_widgets.h"

namespace talvix::ui {
namespace {

// The header record comes first, so no entries would still give one line. The whole text is built
// in memory before anything is written.
std::string history_csv(const std::vector<TranscriptEntry>& entries) {
  std::string text = csv::format_record({"Timestamp", "Words", "Duration (s)", "Text"});
  for (const TranscriptEntry& entry : entries) {
    // Numbers as history.json writes them.
    text += csv::format_record({entry.timestamp.iso(), json_io::Json(entry.word_count).dump(),
                                json_io::Json(entry.duration_secs).dump(), entry.text});
  }
  return text;
}

}  // namespace

HistoryTab::HistoryTab(HistoryStore* store, InjectFn inject, QWidget* parent)
    : QWidget(parent), store_(store), inject_(std::move(inject)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(4);

  search_ = new QLineEdit(this);
  search_->setPlaceholderText(QStringLiteral("Search transcripts\u2026"));
  search_->setProperty("plain", true);
  search_->setClearButtonEnabled(true);
  layout->addWidget(search_);

  list_ = new HistoryList(this);
  layout->addWidget(list_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  reinject_ = tab_widgets::button(QStringLiteral("Type again"), tab_widgets::ButtonKind::Plain, this);
  copy_ = tab_widgets::button(QStringLiteral("Copy"), tab_widgets::ButtonKind::Plain, this);
  delete_ = tab_widgets::button(QStringLiteral("Delete"), tab_widgets::ButtonKind::Plain, this);
  auto* export_csv = tab_widgets::button(QStringLiteral("Export CSV"), tab_widgets::ButtonKind::Plain, this);
  auto* clear_all = tab_widgets::button(QStringLiteral("Clear All"), tab_widgets::ButtonKind::Plain, this);
  // These three need a current row, and _update_buttons() switches them together; the other two
  // work on the whole history.
  for (QPushButton* button : {reinject_, copy_, delete_}) buttons->addWidget(button);
  buttons->addStretch(1);
  buttons->addWidget(export_csv);
  buttons->addWidget(clear_all);
  layout->addLayout(buttons);

  // The new search resets the model and drops the current row without currentChanged, so the
  // buttons are updated by hand.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    list_->set_search(text);
    _update_buttons();
  });
  // A double click or Enter on a row.
  connect(list_, &QAbstractItemView::activated, this, [this] { _reinject(); });
  // The selection model belongs to the model set in HistoryList's constructor; setting another
  // model later would leave this connection on the old one.
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { _update_buttons(); });
  connect(reinject_, &QPushButton::clicked, this, [this] { _reinject(); });
  connect(copy_, &QPushButton::clicked, this, [this] { _copy(); });
  connect(delete_, &QPushButton::clicked, this, [this] { _delete(); });
  connect(export_csv, &QPushButton::clicked, this, [this] { _export(); });
  connect(clear_all, &QPushButton::clicked, this, [this] { _clear_all(); });
  // _clear_all() uses store_ unchecked and relies on this button being off when there is none.
  clear_all->setEnabled(store_ != nullptr);

  if (store_) {
    // The listener may run on the store's thread (its load); the list is only touched here.
    listener_ = store_->subscribe([this] {
      // A burst of changes makes one reload: the first sets the flag and queues the call, the
      // others see it set and leave.
      if (reload_queued_.exchange(true)) return;
      QMetaObject::invokeMethod(
          this,
          [this] {
            // Cleared before the reload, so a change arriving while the entries are being read
            // queues another one instead of being lost.
            reload_queued_ = false;
            _reload();
          },
          Qt::QueuedConnection);
    });
  }
  _reload();
}

HistoryTab::~HistoryTab() {
  // Has to come before the members go, as the listener uses reload_queued_ and this.
  if (store_) store_->unsubscribe(listener_);
}

void HistoryTab::_reload() {
  // The largest size_t stands for no limit. Without a store the list stays as it is, but the
  // buttons are still set.
  if (store_) list_->set_entries(store_->newest(std::numeric_limits<std::size_t>::max()));
  _update_buttons();
}

void HistoryTab::_update_buttons() {
  const bool chosen = list_->current_entry() != nullptr;
  for (QPushButton* button : {reinject_, copy_, delete_}) button->setEnabled(chosen);
}

// The injector takes its text by value, so it keeps its own string even if the list is reloaded
// meanwhile.
void HistoryTab::_reinject() {
  const TranscriptEntry* entry = list_->current_entry();
  if (!entry) return;
  if (inject_) inject_(entry->text);
  else _copy();
}

void HistoryTab::_copy() {
  if (const TranscriptEntry* entry = list_->current_entry()) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(entry->text));
  }
}

void HistoryTab::_delete() {
  const TranscriptEntry* entry = list_->current_entry();
  if (!entry || !store_) return;
  // A copy: the reload that follows replaces the list's entries.
  const TranscriptEntry gone = *entry;
  const int row = list_->currentIndex().row();
  store_->remove(gone);
  // Reloads at once rather than waiting for the queued call, because the next step needs the new
  // row count. With five rows and row 4 deleted, four remain and min(4, 3) picks row 3; deleting
  // row 1 picks row 1 again.
  _reload();
  // The next entry takes the deleted one's place, so several can go in a row.
  if (list_->shown() > 0) list_->setCurrentIndex(list_->model()->index(std::min(row, list_->shown() - 1), 0));
}

void HistoryTab::_export() {
  // Asks for all entries, not the shown ones, so a search without matches doesn't block an export.
  if (list_->entries().empty()) {
    tab_dialogs::inform(this, QMessageBox::Information, QStringLiteral("History"), QStringLiteral("No history to export."));
    return;
  }
  tab_dialogs::choose_csv(this, QStringLiteral("Export History"), tab_dialogs::FileMode::Save,
                          [this](const QString& file) { export_to(file); });
}

void HistoryTab::export_to(const QString& file) {
  // The entries are copied into the task here, so the worker never reads the list and later
  // changes don't reach the file.
  workers_.start("history-export", [this, entries = list_->entries(), file](std::stop_token stop) {
    QString error;
    try {
      atomic_file::write(file.toStdString(), history_csv(entries));
    } catch (const std::exception& failure) {
      // Carried over as text, since an exception can't leave the worker; an empty string means the
      // write succeeded.
      error = QString::fromStdString(failure.what());
    }
    report_to(this, stop, [this, error, written = entries.size()] {
      if (!error.isEmpty()) {
        tab_dialogs::inform(this, QMessageBox::Critical, QStringLiteral("Export Error"), error);
      } else {
        tab_dialogs::inform(this, QMessageBox::Information, QStringLiteral("Export"),
                            QStringLiteral("Exported %1 entries.").arg(written));
      }
    });
  });
}

void HistoryTab::_clear_all() {
  // No reload here: the list empties through the store's listener.
  tab_dialogs::confirm(this, QStringLiteral("Clear History"),
                       QStringLiteral("Delete all transcript history? This cannot be undone."),
                       [this] { store_->clear_and_save(); });
}

// Gets only the keys the focused child left alone, so Copy and Delete typed in the search field
// edit the search text.
void HistoryTab::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) _copy();
  else if (event->key() == Qt::Key_Delete) _delete();
  else QWidget::keyPressEvent(event);
}

}  // namespace talvix::ui
