#pragma once
// The announcement of a newer version after a check the user asked for: the version step,
// whether it is critical, the release notes, and a button that opens the download address in
// the browser. It is window-modal over its parent, opened with open() so that nothing waits
// for it, and destroys itself when closed.

#include <QDialog>

#include "core/services/updater.h"

class QLabel;
class QPushButton;

namespace talvix::ui {

class UpdateDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int WIDTH = 380;
  static constexpr int HEIGHT = 320;

  UpdateDialog(const updater::UpdateInfo& info, QWidget* parent);

  QLabel* version_step() const { return step_; }
  QLabel* badge() const { return badge_; }
  QLabel* notes() const { return notes_; }
  QPushButton* download_button() const { return download_; }
  QPushButton* not_now_button() const { return not_now_; }
  QPushButton* close_button() const { return close_; }

 signals:
  // The download address went to the browser.
  void download_started();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  updater::UpdateInfo info_;
  QLabel* step_ = nullptr;
  QLabel* badge_ = nullptr;
  QLabel* notes_ = nullptr;
  QPushButton* download_ = nullptr;
  QPushButton* not_now_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace talvix::ui
