#pragma once
// The Microphone tab of the settings: which input device dictation uses, kept by id and by
// name so that the choice survives a change of device numbering, and a short local test of
// its level. Listing the devices and recording the test clip run on the tab's own threads;
// until the list arrives the menu waits with the system default.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "core/audio/audio_backend.h"
#include "core/audio/recorder.h"
#include "core/base/worker_group.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace talvix::ui {

class SettingsHost;

class MicrophoneTab : public QWidget {
  Q_OBJECT

 public:
  MicrophoneTab(SettingsHost& host, std::shared_ptr<audio::AudioBackend> backend, QWidget* parent = nullptr);

  // The menu's entry for the system's default device, and the test button's text at rest.
  static constexpr const char* DEFAULT_MICROPHONE_LABEL = "System default microphone";
  static constexpr const char* TEST_BUTTON_TEXT = "Test Microphone";
  // How long a test clip records.
  static constexpr double TEST_SECONDS = 2.0;
  // How full a test clip's peak fills the level bar, 0 to 1.
  static double _level_fraction(double peak_level);
  // The menu's text for a device, e.g. "Headset · WASAPI default".
  static QString _microphone_label(const InputDevice& device);
  // Troubleshooting advice for this kind of system, "" where there is none. `os_release` is
  // the kernel's release string; WSL kernels name Microsoft in it.
  static QString _microphone_help(bool macos, std::string_view os_release);

 private:
  struct Listing;

  // Runs on a listing thread.
  static Listing _list_microphones(audio::AudioBackend& backend, std::optional<int> saved_id,
                                   const std::string& saved_name);
  void _refresh_microphone_devices(bool save);
  void _show_devices(const Listing& listing, bool save);
  std::optional<int> _selected_microphone_id() const;
  void _save_microphone();
  void _set_microphone_status(const QString& text, std::optional<bool> ok);
  void _update_microphone_detail();
  void _test_microphone();
  void _show_test_result(const MicTestResult& result);
  void _update_controls();

  SettingsHost& host_;
  const std::shared_ptr<audio::AudioBackend> backend_;
  std::vector<InputDevice> devices_;  // of the last listing
  std::optional<MicTestResult> last_test_;
  bool listing_ = false;
  bool testing_ = false;

  QComboBox* menu_;
  QPushButton* refresh_;
  QLabel* status_;
  QLabel* detail_;
  QProgressBar* level_;
  QPushButton* test_;

  // Last, so that its threads have ended before anything they report to goes.
  WorkerGroup workers_;
};

}  // namespace talvix::ui
