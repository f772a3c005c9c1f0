#pragma once
// The GPU acceleration part of the Model tab, shown in packaged builds: which GPU backends ggml
// can use here, the optional download of NVIDIA's CUDA runtime for ggml's CUDA backend (with its
// progress, Cancel, Retry and a confirmed removal), and the switch that puts transcription on
// the GPU. It looks at the machine on a thread of its own first; downloads and removals run on
// its threads too, one at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QWidget>

#include "core/base/worker_group.h"
#include "ui/settings/model_tab_services.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace talvix::ui {

class SettingsHost;

class GpuSection : public QWidget {
  Q_OBJECT

 public:
  GpuSection(SettingsHost& host, const ModelTabServices& services, QWidget* parent = nullptr);

 signals:
  // Switching the GPU on moved the compute device off "cpu".
  void device_changed();

 private:
  // What the section does besides showing the state on disk.
  enum class Activity { Idle, Downloading, Failed, Removing };
  struct Machine {
    std::vector<std::string> gpu_backends;
    bool cuda_backend = false;
    std::optional<std::string> gpu_name;
  };

  void _rebuild_gpu_section();
  void _build_state(QVBoxLayout* layout);
  void _build_not_downloaded(QVBoxLayout* layout);
  void _build_downloading(QVBoxLayout* layout);
  void _build_ready(QVBoxLayout* layout);
  void _build_failed(QVBoxLayout* layout);
  void _save_gpu_accel(bool on);
  void _start_gpu_download();
  void _cancel_gpu_download();
  void _on_gpu_progress(std::uint64_t downloaded, std::uint64_t total);
  void _on_gpu_download_end(Activity next, const QString& failure);
  void _confirm_removal();
  void _remove_gpu_files();

  SettingsHost& host_;
  const ModelTabServices services_;
  std::optional<Machine> machine_;  // no value until the look at the machine is done
  Activity activity_ = Activity::Idle;
  QString failure_;                         // of the last download
  std::shared_ptr<std::stop_source> cancel_;  // of the running download

  QWidget* body_ = nullptr;  // everything below the heading, rebuilt at each change
  QProgressBar* progress_ = nullptr;
  QLabel* progress_text_ = nullptr;
  QPushButton* cancel_button_ = nullptr;

  // Last, so that its threads have ended before anything they report to goes.
  WorkerGroup workers_;
};

}  // namespace talvix::ui
