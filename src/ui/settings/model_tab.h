#pragma once
// The Model tab of the settings: the Whisper model size (each size with what it costs and
// whether it is here, downloadable ahead of first use with its progress in its row), the
// compute device, the spoken language, Whisper's own translation to English and, in packaged
// builds, the GPU section. Each control saves only the setting it shows. Downloads run on the
// tab's threads.

#include <map>
#include <string>

#include <QWidget>

#include "core/base/worker_group.h"
#include "ui/settings/model_tab_services.h"

class QComboBox;

namespace talvix::ui {

class ModelRow;
class SettingsHost;

class ModelTab : public QWidget {
  Q_OBJECT

 public:
  ModelTab(SettingsHost& host, ModelTabServices services = {}, QWidget* parent = nullptr);

 private:
  QWidget* _build_model_list();
  QComboBox* _build_device_menu();
  QComboBox* _build_language_menu();
  void _start_model_download(const std::string& size);
  void _on_model_download_done(const std::string& size, const std::string& failure);

  SettingsHost& host_;
  const ModelTabServices services_;
  std::map<std::string, ModelRow*> rows_;
  QComboBox* device_menu_ = nullptr;

  // Last, so that its threads have ended before anything they report to goes.
  WorkerGroup workers_;
};

}  // namespace talvix::ui
