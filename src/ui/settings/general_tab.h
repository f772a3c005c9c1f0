#pragma once
// The settings' first tab: the hotkey (typed, or recorded from the next key combination), the
// input mode, the widget's palette, opacity and accent, demo mode, window behaviour, start at
// login, the hand-off to Ostrel and the crash-report opt-in. Each control saves its own setting
// at once.

#include <QWidget>

#include "ui/settings/hotkey_capture.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace talvix::ui {

class SegmentedControl;
class SettingsHost;
class ToggleSwitch;

class GeneralTab : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* CAPTURE_PROMPT = "Press a key combo\u2026";

  GeneralTab(SettingsHost& host, QWidget* parent = nullptr);
  ~GeneralTab() override;

  // The parts, for tests and screenshots.
  QLineEdit* hotkey_entry() const { return hotkey_entry_; }
  QPushButton* record_button() const { return record_button_; }
  QLabel* hotkey_message() const { return hotkey_message_; }
  SegmentedControl* mode_control() const { return mode_; }
  SegmentedControl* theme_control() const { return theme_; }
  QSlider* opacity_slider() const { return opacity_; }
  QLabel* opacity_label() const { return opacity_label_; }
  QPushButton* swatch(int index) const { return swatches_.at(static_cast<std::size_t>(index)); }
  ToggleSwitch* demo_switch() const { return demo_; }
  ToggleSwitch* on_top_switch() const { return on_top_; }
  ToggleSwitch* auto_inject_switch() const { return auto_inject_; }
  ToggleSwitch* spacing_switch() const { return spacing_; }
  ToggleSwitch* login_switch() const { return login_; }
  QLabel* login_message() const { return login_message_; }
  ToggleSwitch* ostrel_switch() const { return ostrel_; }
  QLineEdit* project_entry() const { return project_; }
  QComboBox* ostrel_mode_menu() const { return ostrel_mode_; }
  QLineEdit* profile_entry() const { return profile_; }
  ToggleSwitch* diagnostics_switch() const { return diagnostics_; }
  bool capturing() const { return capturing_; }

 signals:
  // The user chose another accent: the window recolours itself.
  void accent_changed();
  // The always-on-top switch changed: the window follows it.
  void on_top_changed(bool on_top);
  // "Record" began or ended capturing a new hotkey; meanwhile the current one must not fire.
  void hotkey_capture_changed(bool capturing);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The start-at-login entry may have been made or removed outside since the tab last showed.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void _build();
  void _record_hotkey();
  void _stop_hotkey_capture();
  // Saves the hotkey after checking it; shows why it was refused and puts the old one back.
  void _save_hotkey(const std::string& hotkey);
  void _on_opacity_slide(int steps);
  void _set_accent(int index);
  void _mark_swatches();
  void _set_start_at_login(bool on);

  SettingsHost& host_;
  HotkeyCapture capture_;
  bool capturing_ = false;
  QLineEdit* hotkey_entry_ = nullptr;
  QPushButton* record_button_ = nullptr;
  QLabel* hotkey_message_ = nullptr;
  SegmentedControl* mode_ = nullptr;
  SegmentedControl* theme_ = nullptr;
  QSlider* opacity_ = nullptr;
  QLabel* opacity_label_ = nullptr;
  std::vector<QPushButton*> swatches_;
  ToggleSwitch* demo_ = nullptr;
  ToggleSwitch* on_top_ = nullptr;
  ToggleSwitch* auto_inject_ = nullptr;
  ToggleSwitch* spacing_ = nullptr;
  ToggleSwitch* login_ = nullptr;
  QLabel* login_message_ = nullptr;
  ToggleSwitch* ostrel_ = nullptr;
  QLineEdit* project_ = nullptr;
  QComboBox* ostrel_mode_ = nullptr;
  QLineEdit* profile_ = nullptr;
  ToggleSwitch* diagnostics_ = nullptr;
};

}  // namespace talvix::ui
