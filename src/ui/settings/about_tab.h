#pragma once
// The settings' last tab: the program's mark, name, version and build, its web site, and an
// update check on demand that opens the update dialog when a newer version is offered.

#include <QWidget>

#include "core/base/worker_group.h"
#include "core/services/updater.h"

class QLabel;
class QPushButton;

namespace talvix::ui {

class UpdateDialog;

class AboutTab : public QWidget {
  Q_OBJECT

 public:
  explicit AboutTab(QWidget* parent = nullptr);
  ~AboutTab() override;

  // The parts, for tests and screenshots.
  QLabel* icon() const { return icon_; }
  QLabel* version_line() const { return version_; }
  QPushButton* website_link() const { return website_; }
  QLabel* status() const { return status_; }
  QPushButton* check_button() const { return check_; }

  // Opens the dialog for `info` (window-modal, without waiting) and returns it.
  UpdateDialog* show_update_dialog(const updater::UpdateInfo& info);

  // What the status says after a check that found no update: up to date, or why the check
  // could not be made.
  static QString _check_status_text(updater::CheckOutcome outcome);

 private:
  void _check_for_update();
  void _set_status(const QString& text, const std::string& color);

  QLabel* icon_ = nullptr;
  QLabel* version_ = nullptr;
  QPushButton* website_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* check_ = nullptr;
  // Last: its threads report to the widgets above and must end first.
  WorkerGroup workers_;
};

}  // namespace talvix::ui
