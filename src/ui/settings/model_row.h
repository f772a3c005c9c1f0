#pragma once
// One model size in the Model tab's list: its radio button, what it costs (download size,
// speed, accuracy, in columns that line up from row to row), and whether it is here:
// "Installed", a Download button, or the running download's progress. A failed download
// brings the button back and says so for a few seconds.

#include <array>
#include <cstdint>

#include <QTimer>
#include <QWidget>

#include "ui/settings/model_tab_services.h"
#include "ui/settings/settings_choices.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace talvix::ui {

class ModelRow : public QWidget {
  Q_OBJECT

 public:
  ModelRow(const ModelChoice& choice, QWidget* parent = nullptr);

  QRadioButton* radio() const { return radio_; }
  // Download size, speed and accuracy.
  const std::array<QLabel*, 3>& figures() const { return figures_; }

  void show_cached(CachedModel cached);
  void show_progress(std::uint64_t done, std::uint64_t total);
  void show_failure(const QString& reason);

 signals:
  // The Download button was pressed; the row shows the download as started.
  void download_requested();

 private:
  void _show_status(QWidget* status);

  QRadioButton* radio_;
  std::array<QLabel*, 3> figures_{};
  QLabel* conversion_;
  QLabel* installed_;
  QPushButton* download_;
  QProgressBar* progress_;
  QLabel* bytes_;
  QLabel* failure_;
  QTimer failure_timer_;
};

}  // namespace talvix::ui
