/*
 * Lets the user add, delete, import and export word corrections. The host holds the corrections:
 * each change takes a copy of them, alters it, saves it through the host and then rebuilds the
 * list from the host again. Reading and writing CSV files happens on workers, which hand progress
 * and results back through report_to, so that the host and the widgets are used only there and in
 * the tab's own handlers. A flag shared between the Cancel button and the import's worker stops an
 * import and keeps its late reports from having any effect.
 */
#include "ui/settings/dictionary_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/settings/dictionary_list.h"
#include "ui/settings/report_to.h"
#include "ui/settings/settings_host.h"
#include "ui/settings/tab_dialogs.h"
#include "ui/settings/tab_widgets.h"

namespace talvix::ui {
namespace {

constexpr int ENTRY_WIDTH = 130;
constexpr int PROGRESS_STEPS = 1000;

QLabel* column_label(const QString& text, QWidget* parent) {
  auto* label = tab_widgets::note(text, parent);
  label->setWordWrap(false);
  return label;
}

QLineEdit* entry(const QString& placeholder, QWidget* parent) {
  auto* line = new QLineEdit(parent);
  line->setPlaceholderText(placeholder);
  line->setFixedWidth(ENTRY_WIDTH);
  return line;
}

}  // namespace

DictionaryTab::DictionaryTab(SettingsHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(6);
  layout->addWidget(tab_widgets::heading(QStringLiteral("Word Corrections"), this));

  auto* labels = new QHBoxLayout;
  // The right margin, 24 + 12 = 36, keeps the headings clear of the room the list reserves for its
  // "×", so that they stand roughly over their columns.
  labels->setContentsMargins(8, 0, DictionaryList::DELETE_WIDTH + 12, 0);
  labels->addWidget(column_label(QStringLiteral("Incorrect"), this), 1);
  labels->addWidget(column_label(QStringLiteral("Correction"), this), 1);
  layout->addLayout(labels);

  list_ = new DictionaryList([this](const std::string& wrong) { _delete(wrong); }, this);
  layout->addWidget(list_, 1);

  entry_row_ = new QWidget(this);
  auto* entries = new QHBoxLayout(entry_row_);
  entries->setContentsMargins(0, 0, 0, 0);
  wrong_ = entry(QStringLiteral("misspelling"), entry_row_);
  right_ = entry(QStringLiteral("correction"), entry_row_);
  entries->addWidget(wrong_);
  entries->addWidget(right_);
  entries->addStretch(1);
  // Hidden until "+ Add" is clicked, and hidden again by a successful commit.
  entry_row_->hide();
  layout->addWidget(entry_row_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  auto* add = tab_widgets::button(QStringLiteral("+ Add"), tab_widgets::ButtonKind::Accent, this);
  import_button_ = tab_widgets::button(QStringLiteral("Import CSV"), tab_widgets::ButtonKind::Plain, this);
  auto* export_csv = tab_widgets::button(QStringLiteral("Export CSV"), tab_widgets::ButtonKind::Plain, this);
  buttons->addWidget(add);
  buttons->addStretch(1);
  buttons->addWidget(import_button_);
  buttons->addWidget(export_csv);
  layout->addLayout(buttons);

  import_row_ = new QWidget(this);
  auto* importing = new QHBoxLayout(import_row_);
  importing->setContentsMargins(0, 0, 0, 0);
  progress_ = new QProgressBar(import_row_);
  progress_->setRange(0, PROGRESS_STEPS);
  progress_->setFormat(QStringLiteral("Importing\u2026 %p%"));
  auto* cancel = tab_widgets::button(QStringLiteral("Cancel"), tab_widgets::ButtonKind::Plain, import_row_);
  importing->addWidget(progress_, 1);
  importing->addWidget(cancel);
  import_row_->hide();
  layout->addWidget(import_row_);

  connect(add, &QPushButton::clicked, this, [this] { _add_row(); });
  connect(wrong_, &QLineEdit::returnPressed, right_, [this] { right_->setFocus(); });
  connect(right_, &QLineEdit::returnPressed, this, [this] { _commit(); });
  connect(cancel, &QPushButton::clicked, this, [this] {
    // The worker sees the flag at its next progress call; the row disappears right away without
    // waiting for it. The pointer is null until a first import has begun.
    if (import_cancelled_) *import_cancelled_ = true;
    _show_importing(false);
  });
  connect(import_button_, &QPushButton::clicked, this, [this] {
    tab_dialogs::choose_csv(this, QStringLiteral("Import CSV"), tab_dialogs::FileMode::Open,
                            [this](const QString& file) { import_from(file); });
  });
  connect(export_csv, &QPushButton::clicked, this, [this] {
    tab_dialogs::choose_csv(this, QStringLiteral("Export CSV"), tab_dialogs::FileMode::Save,
                            [this](const QString& file) { export_to(file); });
  });
  _rebuild();
}

void DictionaryTab::showEvent(QShowEvent* event) {
  // The transcript panel may have added corrections while the tab was hidden.
  _rebuild();
  QWidget::showEvent(event);
}

void DictionaryTab::_rebuild() { list_->set_corrections(host_.corrections()); }

void DictionaryTab::_add_row() {
  entry_row_->show();
  wrong_->setFocus();
}

void DictionaryTab::_commit() {
  const QString wrong = wrong_->text().trimmed();
  const QString right = right_->text().trimmed();
  // With one side still empty, nothing is saved and the row stays open with its text, so the user
  // can go on typing.
  if (wrong.isEmpty() || right.isEmpty()) return;
  CorrectionMap corrections = host_.corrections();
  corrections.set(wrong.toStdString(), right.toStdString());
  // Saved before _rebuild(), which reads the corrections back from the host and would otherwise
  // show the old list.
  host_.save_corrections(corrections);
  wrong_->clear();
  right_->clear();
  entry_row_->hide();
  _rebuild();
}

void DictionaryTab::_delete(const std::string& wrong) {
  CorrectionMap corrections = host_.corrections();
  // Nothing is saved when the word was already gone; the list is rebuilt either way, so a stale
  // row disappears.
  if (corrections.erase(wrong)) host_.save_corrections(corrections);
  _rebuild();
}

void DictionaryTab::_show_importing(bool importing) {
  progress_->setValue(0);
  import_row_->setVisible(importing);
  // Import is disabled while one is running, so a second can start only after the first has ended
  // or been cancelled.
  import_button_->setEnabled(!importing);
}

void DictionaryTab::import_from(const QString& file) {
  // Each import gets its own flag. After a cancel the next import may start while the old worker
  // is still reading; the old flag stays true and silences that worker, while the new one starts
  // as false. It is atomic because the UI sets it while the worker reads it.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  import_cancelled_ = cancelled;
  _show_importing(true);
  workers_.start("dict-import", [this, file, cancelled](std::stop_token stop) {
    // Held by a shared pointer, so the function given to report_to carries a pointer and not a
    // copy of a possibly large import.
    auto imported = std::make_shared<dictionary_csv::Imported>();
    QString error;
    try {
      *imported = dictionary_csv::read_file(file.toStdString(), [&](std::size_t read, std::size_t total) {
        // Multiplied before dividing, as integer division would otherwise give 0 until the end: 3
        // of 8 makes 3000 / 8 = 375 of 1000 steps. A total of 0 counts as complete and avoids a
        // division by zero.
        const int step = total == 0 ? PROGRESS_STEPS : static_cast<int>(read * PROGRESS_STEPS / total);
        report_to(this, stop, [this, cancelled, step] {
          // A report already on its way when the user cancels must not move the bar, which a newer
          // import may be using by then.
          if (!*cancelled) progress_->setValue(step);
        });
        // False asks the reader to stop, either for the user's cancel or because the worker group
        // is ending.
        return !*cancelled && !stop.stop_requested();
      });
    } catch (const dictionary_csv::ImportCancelled&) {
      // Nothing is reported: after a cancel by the user the button's handler has already put the
      // row away.
      return;
    } catch (const std::exception& failure) {
      error = QString::fromStdString(failure.what());
    }
    report_to(this, stop, [this, imported, error, cancelled] {
      // Cancelled after the last record was read: the user still asked for nothing to change.
      if (*cancelled) return;
      // Comes before the error test, so that a failed import also gives the Import button back.
      _show_importing(false);
      if (!error.isEmpty()) {
        tab_dialogs::inform(this, QMessageBox::Critical, QStringLiteral("Import Error"), error);
        return;
      }
      _merge(*imported);
    });
  });
}

void DictionaryTab::_merge(const dictionary_csv::Imported& imported) {
  // Read from the host now and not when the import began, so corrections added while the file was
  // being read are kept. Entries the file does not mention stay as they are.
  CorrectionMap corrections = host_.corrections();
  for (const auto& [wrong, right] : imported.corrections) corrections.set(wrong, right);
  host_.save_corrections(corrections);
  _rebuild();
  // Counts the entries taken from the file, including those the dictionary already had.
  const std::size_t count = imported.corrections.size();
  QString text = QStringLiteral("Imported %1 %2.").arg(count).arg(count == 1 ? QStringLiteral("correction") : QStringLiteral("corrections"));
  if (const std::string skipped = imported.skipped_summary(); !skipped.empty()) {
    text += QStringLiteral("\n\n") + QString::fromStdString(skipped);
  }
  tab_dialogs::inform(this, QMessageBox::Information, QStringLiteral("Import"), text);
}

void DictionaryTab::export_to(const QString& file) {
  // The worker gets its own copy of the corrections, taken at the click: later edits do not reach
  // the file, and the host is not used from the worker.
  workers_.start("dict-export", [this, file, corrections = host_.corrections()](std::stop_token stop) {
    QString error;
    try {
      dictionary_csv::write_file(file.toStdString(), corrections);
    } catch (const std::exception& failure) {
      error = QString::fromStdString(failure.what());
    }
    // Only the number of entries is passed on, not the corrections themselves; an empty error text
    // stands for success.
    report_to(this, stop, [this, error, written = corrections.size()] {
      if (!error.isEmpty()) tab_dialogs::inform(this, QMessageBox::Critical, QStringLiteral("Export Error"), error);
      else tab_dialogs::inform(this, QMessageBox::Information, QStringLiteral("Export"),
                               QStringLiteral("Exported %1 corrections.").arg(written));
    });
  });
}

}  // namespace talvix::ui
