#pragma once
// The window a fresh installation opens with: in four steps the user picks and tests a
// microphone and downloads a speech model, and the controller gets the choices once the window
// is gone. Listing, the test clip and the download run on the wizard's own threads; closing the
// window cancels a running download, which stays resumable in the model cache.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QWidget>

#include "core/audio/audio_backend.h"
#include "core/audio/recorder.h"
#include "core/base/worker_group.h"
#include "ui/settings/model_tab_services.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace talvix::ui {

struct FirstRunResult {
  std::string model_size;
  std::optional<int> microphone_device_id;  // no value: the system default microphone
  std::string microphone_device_name;       // "" for the system default
};

class FirstRunWizard : public QWidget {
  Q_OBJECT

 public:
  using OnComplete = std::function<void(const FirstRunResult&)>;

  enum class Step { Welcome, Microphone, Model, Finish };

  // `on_complete` runs once, on the UI thread, after the window has been destroyed. The wizard
  // deletes itself when it ends.
  FirstRunWizard(QWidget* parent, std::shared_ptr<audio::AudioBackend> backend, ModelTabServices services,
                 OnComplete on_complete);
  ~FirstRunWizard() override;

  Step step() const { return step_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void _render();
  void _clear_body();
  void _show_welcome();
  void _show_microphone();
  void _show_model();
  void _show_finish();

  void _list_devices(bool refreshed);
  void _show_devices(const std::vector<InputDevice>& devices, bool refreshed);
  std::optional<int> _selected_device_id() const;
  std::string _selected_device_name() const;
  void _test_microphone();
  void _show_test_result(const MicTestResult& result);
  void _set_status(const QString& text, const char* color);

  void _on_main_button();
  void _set_model_choice_enabled(bool enabled);
  void _start_download();
  void _show_download_progress(std::uint64_t done, std::uint64_t total);
  void _on_download_done(const std::string& failure);
  // Closes the window, which ends the wizard.
  void _finish(const std::string& size);
  // Cancels the wizard's work and sends `size` with the microphone to the controller once the
  // window is gone.
  void _end(const std::string& size);

  const std::shared_ptr<audio::AudioBackend> backend_;
  const ModelTabServices services_;
  OnComplete on_complete_;

  Step step_ = Step::Welcome;
  std::string model_ = "base";
  QString microphone_label_;
  std::vector<InputDevice> devices_;  // of the last listing
  // After a failed download "Continue anyway" ends with the model that was downloading.
  bool finished_ = false;
  QElapsedTimer download_clock_;
  std::optional<std::uint64_t> download_first_bytes_;  // at the first progress report

  QLabel* subtitle_;
  QWidget* body_ = nullptr;
  QPushButton* back_;
  QPushButton* skip_;
  QPushButton* main_;
  // The current step's controls; null on the other steps.
  QComboBox* menu_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* level_ = nullptr;
  QPushButton* test_ = nullptr;
  QLabel* progress_text_ = nullptr;
  QProgressBar* progress_ = nullptr;

  // Last, so that its threads have ended before anything they report to goes.
  WorkerGroup workers_;
};

}  // namespace talvix::ui
