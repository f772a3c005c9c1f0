#include "ui/settings/model_tab.h"

#include <algorithm>
#include <exception>
#include <optional>

#include <QButtonGroup>
#include <QLabel>
#include <QComboBox>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/base/log.h"
#include "core/speech/download_cancelled.h"
#include "ui/components/option_menu.h"
#include "ui/components/toggle_switch.h"
#include "ui/settings/download_progress.h"
#include "ui/settings/gpu_section.h"
#include "ui/settings/model_row.h"
#include "ui/settings/report_to.h"
#include "ui/settings/settings_choices.h"
#include "ui/settings/settings_host.h"
#include "ui/settings/tab_widgets.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

auto model_tab_logger() { return log::get("talvix.ui.settings"); }

constexpr int MODEL_LIST_H = 200;
const char* const DEVICES[] = {"auto", "cpu", "cuda"};

}  // namespace

ModelTab::ModelTab(SettingsHost& host, ModelTabServices services, QWidget* parent)
    : QWidget(parent), host_(host), services_(std::move(services)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(8);
  layout->addWidget(tab_widgets::heading(QStringLiteral("Talvix Model"), this));
  layout->addWidget(_build_model_list());
  layout->addWidget(tab_widgets::heading(QStringLiteral("Processing Device"), this));
  layout->addWidget(_build_device_menu());
  layout->addWidget(tab_widgets::heading(QStringLiteral("Language"), this));
  layout->addWidget(_build_language_menu());

  auto* translate = new ToggleSwitch(QStringLiteral("Translate to English"), this);
  translate->setFont(theme::FONT_LABEL.qfont());
  translate->setChecked(host_.config().translate_to_english);
  connect(translate, &ToggleSwitch::clicked, this,
          [this](bool on) { host_.save([on](Config& c) { c.translate_to_english = on; }); });
  layout->addWidget(translate);
  layout->addWidget(tab_widgets::note(
      QStringLiteral("Whisper's translation always produces English, whatever\n"
                     "language is chosen above. To translate into other languages,\n"
                     "use the \"AI Cleanup & Translate\" tab."),
      this));

  auto* speculative = new ToggleSwitch(QStringLiteral("Transcribe during pauses"), this);
  speculative->setFont(theme::FONT_LABEL.qfont());
  speculative->setChecked(host_.config().speculative_transcription);
  connect(speculative, &ToggleSwitch::clicked, this,
          [this](bool on) { host_.save([on](Config& c) { c.speculative_transcription = on; }); });
  layout->addWidget(speculative);
  layout->addWidget(tab_widgets::note(
      QStringLiteral("Text appears sooner after the stop; pauses while you\n"
                     "dictate cost extra processor time."),
      this));

  if (services_.show_gpu_section) {
    auto* gpu = new GpuSection(host_, services_, this);
    // The GPU switch can move the device off "cpu"; the menu shows the saved one.
    connect(gpu, &GpuSection::device_changed, this, [this] {
      device_menu_->setCurrentText(QString::fromStdString(host_.config().device));
    });
    layout->addWidget(gpu);
  }
  layout->addStretch(1);
}

QWidget* ModelTab::_build_model_list() {
  auto* scroll = new QScrollArea(this);
  scroll->setFixedHeight(MODEL_LIST_H);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget(scroll);
  list->setObjectName(QStringLiteral("modelList"));
  list->setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QVBoxLayout(list);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(2);
  auto* sizes = new QButtonGroup(this);
  const std::string selected = host_.config().model_size;
  for (const ModelChoice& choice : MODEL_CHOICES) {
    const std::string size = choice.size;
    auto* row = new ModelRow(choice, list);
    row->show_cached(services_.cached_model(size));
    row->radio()->setChecked(size == selected);
    sizes->addButton(row->radio());
    connect(row->radio(), &QRadioButton::clicked, this,
            [this, size] { host_.save([size](Config& c) { c.model_size = size; }); });
    connect(row, &ModelRow::download_requested, this, [this, size] { _start_model_download(size); });
    rows_[size] = row;
    layout->addWidget(row);
  }
  layout->addStretch(1);
  scroll->setWidget(list);
  return scroll;
}

QComboBox* ModelTab::_build_device_menu() {
  device_menu_ = new OptionMenu({}, this);
  device_menu_->setFont(theme::FONT_LABEL.qfont());
  for (const char* device : DEVICES) device_menu_->addItem(QString::fromLatin1(device));
  device_menu_->setCurrentText(QString::fromStdString(host_.config().device));
  connect(device_menu_, &QComboBox::activated, this, [this] {
    host_.save([device = device_menu_->currentText().toStdString()](Config& c) { c.device = device; });
  });
  return device_menu_;
}

QComboBox* ModelTab::_build_language_menu() {
  auto* menu = new OptionMenu({}, this);
  menu->setFont(theme::FONT_LABEL.qfont());
  for (const LanguageChoice& choice : LANGUAGE_CHOICES) {
    const QVariant code = choice.code ? QVariant(QString::fromLatin1(choice.code)) : QVariant();
    menu->addItem(QString::fromLatin1(choice.name), code);
  }
  const std::optional<std::string>& language = host_.config().language;
  const int known = language ? menu->findData(QString::fromStdString(*language)) : -1;
  // A code the menu does not know shows as detection, as no code does.
  const auto detect = std::find_if(LANGUAGE_CHOICES.begin(), LANGUAGE_CHOICES.end(), [](const auto& c) { return !c.code; });
  menu->setCurrentIndex(known >= 0 ? known : static_cast<int>(detect - LANGUAGE_CHOICES.begin()));
  connect(menu, &QComboBox::activated, this, [this, menu] {
    const QVariant code = menu->currentData();
    host_.save([code = code.isValid() ? std::optional(code.toString().toStdString()) : std::nullopt](Config& c) {
      c.language = code;
    });
  });
  return menu;
}

void ModelTab::_start_model_download(const std::string& size) {
  workers_.start("model-download-" + size, [this, size, download = services_.download_model](std::stop_token stop) {
    download_progress::Throttle throttle;
    const auto progress = [this, &size, &stop, &throttle](std::uint64_t done, std::uint64_t total) {
      if (!throttle.worth_showing(done, total)) return;
      report_to(this, stop, [this, size, done, total] { rows_.at(size)->show_progress(done, total); });
    };
    std::string failure;
    try {
      download(size, progress, stop);
    } catch (const DownloadCancelled&) {
      return;  // only when the tab goes away
    } catch (const std::exception& e) {
      failure = e.what();
    }
    report_to(this, stop, [this, size, failure] { _on_model_download_done(size, failure); });
  });
}

void ModelTab::_on_model_download_done(const std::string& size, const std::string& failure) {
  ModelRow* row = rows_.at(size);
  if (failure.empty()) {
    // Whatever the download says, the row shows what the cache now holds.
    row->show_cached(services_.cached_model(size));
    return;
  }
  model_tab_logger()->warn("Model download failed for {}: {}", size, failure);
  row->show_failure(QString::fromStdString(failure));
}

}  // namespace talvix::ui
