#pragma once
// The settings' AI tab: the language-model cleanup switch, the Groq key with a check against
// Groq's API, and the language transcripts are translated into. Each control saves its own
// field at once; the key goes to the secret store through the controller's save.

#include <chrono>

#include <QMessageBox>
#include <QWidget>

#include "core/base/worker_group.h"
#include "core/services/cleaner.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace talvix::ui {

class SettingsHost;
class ToggleSwitch;

class CleanupTab : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    bool key_in_keyring = true;  // false: a saved key goes to config.json
    std::chrono::milliseconds key_check_timeout = cleaner::KEY_CHECK_TIMEOUT;
  };

  CleanupTab(SettingsHost& host, Options options, QWidget* parent = nullptr);
  ~CleanupTab() override;

  // The parts, for tests and screenshots.
  ToggleSwitch* cleanup_switch() const { return cleanup_; }
  QLineEdit* key_entry() const { return key_entry_; }
  QPushButton* show_button() const { return show_; }
  QPushButton* test_button() const { return test_; }
  QLabel* key_location() const { return key_location_; }
  QComboBox* target_menu() const { return target_; }

 private:
  void _test_key();
  // A window-modal message box titled for the key; it goes away when closed.
  void _tell(QMessageBox::Icon icon, const QString& text);
  void _toggle_shown();

  SettingsHost& host_;
  Options options_;
  bool environment_key_ = false;
  ToggleSwitch* cleanup_ = nullptr;
  QLineEdit* key_entry_ = nullptr;
  QPushButton* show_ = nullptr;
  QPushButton* test_ = nullptr;
  QLabel* key_location_ = nullptr;
  QComboBox* target_ = nullptr;
  // Last: its threads report to the widgets above and must end first.
  WorkerGroup workers_;
};

}  // namespace talvix::ui
