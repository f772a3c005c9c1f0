#include "ui/settings/gpu_section.h"

#include <exception>

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "core/base/log.h"
#include "core/speech/download_cancelled.h"
#include "ui/components/toggle_switch.h"
#include "ui/qt_strings.h"
#include "ui/settings/download_progress.h"
#include "ui/settings/report_to.h"
#include "ui/settings/settings_host.h"
#include "ui/settings/tab_widgets.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

using tab_widgets::ButtonKind;

auto gpu_section_logger() { return log::get("talvix.ui.settings"); }

QString backends_text(const std::vector<std::string>& backends) {
  QStringList names;
  for (const std::string& backend : backends) {
    if (!names.contains(qstr(backend))) names << qstr(backend);
  }
  return QStringLiteral("GPU backends here: ") + (names.isEmpty() ? QStringLiteral("none") : names.join(", "));
}

}  // namespace

GpuSection::GpuSection(SettingsHost& host, const ModelTabServices& services, QWidget* parent)
    : QWidget(parent), host_(host), services_(services) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(tab_widgets::heading(QStringLiteral("GPU Acceleration"), this));
  _rebuild_gpu_section();

  // nvidia-smi can take seconds to answer, and loading ggml's backends a moment.
  workers_.start("gpu-probe", [this, backends = services_.gpu_backends, cuda = services_.cuda_backend_installed,
                               name = services_.probe_gpu_name](std::stop_token stop) {
    Machine machine;
    try {
      machine.gpu_backends = backends();
      machine.cuda_backend = cuda();
      machine.gpu_name = name();
    } catch (const std::exception& e) {
      // What could not be found out counts as absent.
      gpu_section_logger()->warn("Could not look at the GPU: {}", e.what());
    }
    report_to(this, stop, [this, machine = std::move(machine)] {
      machine_ = machine;
      _rebuild_gpu_section();
    });
  });
}

void GpuSection::_rebuild_gpu_section() {
  // The old contents may be what called: a button whose click rebuilds.
  if (body_) {
    body_->hide();
    body_->deleteLater();
  }
  progress_ = nullptr;
  progress_text_ = nullptr;
  cancel_button_ = nullptr;
  body_ = new QWidget(this);
  auto* layout = new QVBoxLayout(body_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  _build_state(layout);
  // Filled before it is shown: what is added to a shown widget would appear only later.
  static_cast<QVBoxLayout*>(this->layout())->addWidget(body_);
  body_->show();
}

void GpuSection::_build_state(QVBoxLayout* layout) {
  if (!machine_) {
    layout->addWidget(tab_widgets::note(QStringLiteral("Looking at this computer's GPU…"), body_));
    return;
  }
  layout->addWidget(tab_widgets::note(backends_text(machine_->gpu_backends), body_));
  switch (activity_) {
    case Activity::Downloading:
      _build_downloading(layout);
      break;
    case Activity::Failed:
      _build_failed(layout);
      break;
    case Activity::Removing:
      layout->addWidget(tab_widgets::note(QStringLiteral("Removing the downloaded files…"), body_));
      break;
    case Activity::Idle:
      if (services_.gpu_runtime_installed()) _build_ready(layout);
      else _build_not_downloaded(layout);
      break;
  }
}

void GpuSection::_build_not_downloaded(QVBoxLayout* layout) {
  if (!machine_->cuda_backend) {
    // The runtime alone would be of no use.
    layout->addWidget(tab_widgets::note(
        QStringLiteral("NVIDIA CUDA support is not offered: this installation has no CUDA backend for ggml."), body_));
    return;
  }
  layout->addWidget(tab_widgets::note(QStringLiteral("Download NVIDIA CUDA support (~500 MB) to enable\n"
                                                     "GPU-accelerated transcription. Requires an NVIDIA GPU."),
                                      body_));
  auto* download = tab_widgets::button(QStringLiteral("Download GPU Support"), ButtonKind::Accent, body_);
  connect(download, &QPushButton::clicked, this, [this] { _start_gpu_download(); });
  layout->addWidget(download, 0, Qt::AlignLeft);
}

void GpuSection::_build_downloading(QVBoxLayout* layout) {
  progress_ = tab_widgets::fraction_bar(body_);
  layout->addWidget(progress_);
  progress_text_ = tab_widgets::note({}, body_);
  layout->addWidget(progress_text_);
  _on_gpu_progress(0, 0);
  cancel_button_ = tab_widgets::button(QStringLiteral("Cancel"), ButtonKind::Plain, body_);
  cancel_button_->setEnabled(cancel_ && !cancel_->stop_requested());
  connect(cancel_button_, &QPushButton::clicked, this, [this] { _cancel_gpu_download(); });
  layout->addWidget(cancel_button_, 0, Qt::AlignLeft);
}

void GpuSection::_build_ready(QVBoxLayout* layout) {
  QString name = machine_->gpu_name ? qstr(*machine_->gpu_name).trimmed() : QString();
  name.replace(QLatin1Char('\n'), QStringLiteral(", "));  // one line per GPU
  layout->addWidget(
      tab_widgets::note(QStringLiteral("Detected: ") + (name.isEmpty() ? QStringLiteral("GPU") : name), body_));
  auto* use_gpu = new ToggleSwitch(QStringLiteral("Use GPU for transcription"), body_);
  use_gpu->setFont(theme::FONT_LABEL.qfont());
  use_gpu->setChecked(host_.config().gpu_accel_enabled);
  connect(use_gpu, &ToggleSwitch::clicked, this, [this](bool on) { _save_gpu_accel(on); });
  layout->addWidget(use_gpu);
  auto* remove =
      tab_widgets::button(QStringLiteral("Remove downloaded files (free ~500 MB)"), ButtonKind::Plain, body_);
  connect(remove, &QPushButton::clicked, this, [this] { _confirm_removal(); });
  layout->addWidget(remove, 0, Qt::AlignLeft);
}

void GpuSection::_build_failed(QVBoxLayout* layout) {
  auto* failure = tab_widgets::note(failure_.isEmpty() ? QStringLiteral("Download failed.") : failure_, body_);
  tab_widgets::set_text_color(failure, theme::STATE_ERROR);
  layout->addWidget(failure);
  auto* retry = tab_widgets::button(QStringLiteral("Retry Download"), ButtonKind::Accent, body_);
  connect(retry, &QPushButton::clicked, this, [this] { _start_gpu_download(); });
  layout->addWidget(retry, 0, Qt::AlignLeft);
}

void GpuSection::_save_gpu_accel(bool on) {
  const std::string device_before = host_.config().device;
  host_.save([on](Config& c) {
    c.gpu_accel_enabled = on;
    // The switch would do nothing while the device says CPU.
    if (on && c.device == "cpu") c.device = "auto";
  });
  if (host_.config().device != device_before) emit device_changed();
}

void GpuSection::_start_gpu_download() {
  activity_ = Activity::Downloading;
  failure_.clear();
  cancel_ = std::make_shared<std::stop_source>();
  _rebuild_gpu_section();
  workers_.start("gpu-cuda-download", [this, install = services_.install_gpu_runtime,
                                       cancel = cancel_](std::stop_token stop) {
    // The section going away cancels the download as the Cancel button does.
    const std::stop_callback going_away(stop, [cancel] { cancel->request_stop(); });
    download_progress::Throttle throttle;
    const cuda_installer::Progress progress = [this, &stop, &throttle](const std::string&, std::uint64_t done,
                                                                       std::uint64_t total) {
      if (throttle.worth_showing(done, total)) {
        report_to(this, stop, [this, done, total] { _on_gpu_progress(done, total); });
      }
    };
    Activity next = Activity::Idle;
    QString failure;
    try {
      install(progress, cancel->get_token());
    } catch (const DownloadCancelled&) {
    } catch (const std::exception& e) {
      next = Activity::Failed;
      failure = QString::fromStdString(e.what());
    }
    report_to(this, stop, [this, next, failure] { _on_gpu_download_end(next, failure); });
  });
}

void GpuSection::_cancel_gpu_download() {
  if (!cancel_) return;
  cancel_->request_stop();
  // The progress stays until the installer has stopped.
  if (cancel_button_) cancel_button_->setEnabled(false);
}

void GpuSection::_on_gpu_progress(std::uint64_t downloaded, std::uint64_t total) {
  if (!progress_) return;
  const double fraction = download_progress::fraction(downloaded, total);
  tab_widgets::set_fraction(progress_, fraction);
  progress_text_->setText(QStringLiteral("Downloading… %1 MB / %2 MB (%3%)")
                              .arg(download_progress::mebibytes(downloaded), download_progress::mebibytes(total),
                                   QString::number(fraction * 100, 'f', 0)));
}

void GpuSection::_on_gpu_download_end(Activity next, const QString& failure) {
  if (next == Activity::Failed) gpu_section_logger()->warn("GPU runtime download failed: {}", failure.toStdString());
  activity_ = next;
  failure_ = failure;
  cancel_.reset();
  // A finished download leaves the GPU off: the user switches it on.
  _rebuild_gpu_section();
}

void GpuSection::_confirm_removal() {
  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Remove GPU Support"),
                              QStringLiteral("Remove downloaded CUDA files (~500 MB)?"),
                              QMessageBox::Yes | QMessageBox::No, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box] {
    if (box->clickedButton() == box->button(QMessageBox::Yes)) _remove_gpu_files();
  });
  box->open();
}

void GpuSection::_remove_gpu_files() {
  host_.save([](Config& c) { c.gpu_accel_enabled = false; });
  activity_ = Activity::Removing;
  _rebuild_gpu_section();
  workers_.start("gpu-runtime-rm", [this, uninstall = services_.uninstall_gpu_runtime](std::stop_token stop) {
    uninstall();
    report_to(this, stop, [this] {
      activity_ = Activity::Idle;
      _rebuild_gpu_section();
    });
  });
}

}  // namespace talvix::ui
