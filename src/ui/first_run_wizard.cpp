/*
 * Leads a new user through four steps: welcome, microphone, model and finish. The footer buttons
 * change step_, and _render then throws away the old body and builds the one for that step. Device
 * listing, the microphone test and the download run on worker threads, which pass their outcome to
 * the _show_ methods and _on_download_done through report_to. The choices live in
 * microphone_label_, devices_ and model_, so they outlast the widgets that showed them. Whichever
 * way the wizard ends, _end collects them once and delivers the result after the window is
 * destroyed.
 */
#include "ui/first_run_wizard.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/log.h"
#include "core/speech/download_cancelled.h"
#include "core/speech/hub_download.h"
#include "ui/components/option_menu.h"
#include "ui/qt_strings.h"
#include "ui/settings/download_progress.h"
#include "ui/settings/microphone_tab.h"
#include "ui/settings/report_to.h"
#include "ui/settings/settings_choices.h"
#include "ui/settings/settings_style.h"
#include "ui/settings/tab_widgets.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

using tab_widgets::ButtonKind;

auto first_run_wizard_logger() { return log::get("talvix.ui.first_run"); }

constexpr int WINDOW_W = 480;
constexpr int WINDOW_H = 620;
// Long enough to read "Model ready." before the last step replaces it.
constexpr int READY_PAUSE_MS = 800;
// Widths of the model table's columns, used for both the header and the rows so that they line up.
constexpr int COLUMN_W[] = {80, 70, 80, 90};

// The object name is what the style sheet can select a label by, such as "note"; with null the
// label stays unnamed.
QLabel* label(const QString& text, const theme::FontSpec& font, QWidget* parent, const char* object_name = nullptr) {
  auto* result = new QLabel(text, parent);
  result->setFont(font.qfont());
  if (object_name) result->setObjectName(QLatin1String(object_name));
  return result;
}

QFont bold_font(int pixels) { return theme::FontSpec{theme::FONT_FAMILY, pixels, true}.qfont(); }

// A model row whose own background selects its model, like its radio button.
class ModelChoiceRow : public QWidget {
 public:
  ModelChoiceRow(QRadioButton* radio, QWidget* parent) : QWidget(parent), radio_(radio) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // click() acts like a real click, so the button group's buttonClicked fires and model_
    // follows. It also does nothing on a disabled radio button, which makes the whole row inert
    // during a download.
    if (event->button() == Qt::LeftButton) radio_->click();
  }

 private:
  QRadioButton* radio_;
};

}  // namespace

// Only the frame that stays is built here: heading, subtitle, an empty body and the footer. The
// empty body_ has to be in the layout before the first _render, because _clear_body works by
// replacing the body it finds there. The microphone starts as the default label, so a user who
// skips at once still gets a complete result.
FirstRunWizard::FirstRunWizard(QWidget* parent, std::shared_ptr<audio::AudioBackend> backend,
                               ModelTabServices services, OnComplete on_complete)
    : QWidget(parent, Qt::Window),
      backend_(std::move(backend)),
      services_(std::move(services)),
      on_complete_(std::move(on_complete)),
      microphone_label_(QString::fromLatin1(MicrophoneTab::DEFAULT_MICROPHONE_LABEL)) {
  setObjectName(QStringLiteral("firstRunWizard"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Welcome to Talvix"));
  setWindowModality(Qt::ApplicationModal);
  setFixedSize(WINDOW_W, WINDOW_H);
  setStyleSheet(settings_style_sheet());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 24, 0, 24);
  layout->setSpacing(0);

  auto* heading = new QLabel(QStringLiteral("Welcome to Talvix"), this);
  heading->setFont(bold_font(26));
  heading->setAlignment(Qt::AlignCenter);
  heading->setContentsMargins(28, 0, 28, 4);
  layout->addWidget(heading);
  subtitle_ = label(QStringLiteral("Press your hotkey, speak, and insert text anywhere."), theme::FONT_SMALL, this,
                    "note");
  subtitle_->setAlignment(Qt::AlignCenter);
  subtitle_->setContentsMargins(28, 0, 28, 16);
  layout->addWidget(subtitle_);

  body_ = new QWidget(this);
  // The body takes the spare height, which keeps the footer at the bottom in each step.
  layout->addWidget(body_, 1);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(24, 12, 24, 0);
  footer->setSpacing(8);
  back_ = tab_widgets::button(QStringLiteral("Back"), ButtonKind::Plain, this);
  back_->setFont(theme::FONT_SMALL.qfont());
  back_->setFixedWidth(80);
  skip_ = tab_widgets::button(QStringLiteral("Skip for now"), ButtonKind::Plain, this);
  skip_->setObjectName(QStringLiteral("link"));
  skip_->setFont(theme::FONT_SMALL.qfont());
  skip_->setFixedWidth(110);
  main_ = tab_widgets::button(QStringLiteral("Next"), ButtonKind::Accent, this);
  main_->setFont(theme::FONT_LABEL_BOLD.qfont());
  main_->setFixedWidth(130);
  footer->addWidget(back_);
  footer->addWidget(skip_);
  footer->addStretch(1);
  footer->addWidget(main_);
  layout->addLayout(footer);

  connect(back_, &QPushButton::clicked, this, [this] {
    if (step_ == Step::Welcome) return;
    // Going back subtracts one from the step, as _on_main_button adds one, so the values of Step
    // must stay consecutive and in the order shown to the user.
    step_ = static_cast<Step>(static_cast<int>(step_) - 1);
    _render();
  });
  // Skipping reports the currently selected model even though it has not been downloaded.
  connect(skip_, &QPushButton::clicked, this, [this] { _finish(model_); });
  connect(main_, &QPushButton::clicked, this, [this] { _on_main_button(); });

  _render();
}

FirstRunWizard::~FirstRunWizard() = default;

void FirstRunWizard::closeEvent(QCloseEvent* event) {
  // The window manager's close button counts as "Skip for now", whatever the step.
  _end(model_);
  QWidget::closeEvent(event);
}

// Draws the current step from scratch out of the wizard's members. Change step_ first and then
// call this; nothing typed or shown in the old body is carried over unless a member holds it.
void FirstRunWizard::_render() {
  _clear_body();
  back_->setEnabled(step_ != Step::Welcome);
  // "&&": a single "&" would make the S a shortcut and vanish.
  main_->setText(step_ == Step::Model ? QStringLiteral("Download && Start")
                 : step_ == Step::Finish ? QStringLiteral("Finish")
                                   : QStringLiteral("Next"));
  // A successful download leaves this button disabled, and Finish could not be pressed without
  // enabling it again.
  main_->setEnabled(true);
  switch (step_) {
    case Step::Welcome: _show_welcome(); break;
    case Step::Microphone: _show_microphone(); break;
    case Step::Model: _show_model(); break;
    case Step::Finish: _show_finish(); break;
  }
  // Shown whole at once, rather than at the layout's next turn of the event loop.
  body_->show();
}

// Swaps in an empty body and clears the pointers to the old one's controls. The old body is
// deleted on the spot, which works because _render is reached from the constructor, the footer
// buttons or a timer, not from a control inside the body; a call from one of those would delete
// the sender during its own signal.
void FirstRunWizard::_clear_body() {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  auto* fresh = new QWidget(this);
  delete layout->replaceWidget(body_, fresh);  // the layout hands back the old body's item
  // Reports still on their way for the old step find their controls gone.
  delete body_;
  body_ = fresh;
  // These nulls are what late reports test: _show_devices looks at menu_, _show_test_result at
  // test_, and the two download handlers at progress_. A new body control that a worker's report
  // touches needs the same reset.
  menu_ = nullptr;
  refresh_ = nullptr;
  status_ = nullptr;
  level_ = nullptr;
  test_ = nullptr;
  progress_text_ = nullptr;
  progress_ = nullptr;
  auto* body_layout = new QVBoxLayout(body_);
  body_layout->setContentsMargins(24, 0, 24, 0);
  body_layout->setSpacing(0);
}

void FirstRunWizard::_show_welcome() {
  subtitle_->setText(QStringLiteral("Let's check your microphone and choose a local speech model."));
  auto* layout = static_cast<QVBoxLayout*>(body_->layout());
  const std::pair<const char*, const char*> items[] = {
      {"1. Pick a microphone", "Use your system default or choose a specific input."},
      {"2. Test your signal", "Speak for two seconds and confirm Talvix can hear you."},
      {"3. Choose a model", "Start small and change it later in Settings."},
  };
  for (const auto& [title, text] : items) {
    layout->addSpacing(10);
    layout->addWidget(tab_widgets::heading(QString::fromUtf8(title), body_));
    layout->addSpacing(2);
    layout->addWidget(tab_widgets::note(QString::fromUtf8(text), body_));
  }
  layout->addStretch(1);
}

void FirstRunWizard::_show_microphone() {
  subtitle_->setText(QStringLiteral("Choose a microphone and run a quick local test."));
  auto* layout = static_cast<QVBoxLayout*>(body_->layout());
  layout->addSpacing(8);
  layout->addWidget(tab_widgets::heading(QStringLiteral("Microphone"), body_));
  layout->addSpacing(4);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  menu_ = new OptionMenu({QString::fromLatin1(MicrophoneTab::DEFAULT_MICROPHONE_LABEL)}, body_);
  menu_->setFont(theme::FONT_LABEL.qfont());
  row->addWidget(menu_, 1);
  refresh_ = tab_widgets::button(QStringLiteral("Refresh"), ButtonKind::Plain, body_);
  refresh_->setFixedWidth(80);
  row->addWidget(refresh_);
  layout->addLayout(row);
  layout->addSpacing(10);

  status_ = tab_widgets::note(QStringLiteral("Speak normally during the test. Audio is not saved."), body_);
  layout->addWidget(status_);
  layout->addSpacing(8);
  level_ = tab_widgets::fraction_bar(body_);
  layout->addWidget(level_);
  layout->addSpacing(10);
  test_ = tab_widgets::button(QString::fromLatin1(MicrophoneTab::TEST_BUTTON_TEXT), ButtonKind::Accent, body_);
  test_->setFixedWidth(140);
  layout->addWidget(test_, 0, Qt::AlignLeft);
  layout->addStretch(1);

  // activated fires for the user's own choice only, not when _show_devices clears and refills the
  // menu. A signal that followed each index change would overwrite the remembered label during the
  // refill.
  connect(menu_, &QComboBox::activated, this, [this] { microphone_label_ = menu_->currentText(); });
  connect(refresh_, &QPushButton::clicked, this, [this] { _list_devices(true); });
  connect(test_, &QPushButton::clicked, this, [this] { _test_microphone(); });
  // The devices are listed anew on each visit to this step; false keeps the "refreshed" message
  // for the Refresh button.
  _list_devices(false);
}

// Fetches the input devices on a worker thread, with the controls locked until _show_devices
// unlocks them. A failure is logged and reported as an empty list, because without a report the
// controls would stay locked.
void FirstRunWizard::_list_devices(bool refreshed) {
  // Until the list arrives the menu holds only the default, which a test would take for the
  // user's choice.
  menu_->setEnabled(false);
  refresh_->setEnabled(false);
  test_->setEnabled(false);
  // The worker holds its own share of the backend, so the backend lasts as long as the listing
  // does. Widgets are touched only in the function given to report_to.
  workers_.start("first-run-mic-list", [this, backend = backend_, refreshed](std::stop_token stop) {
    std::vector<InputDevice> devices;
    try {
      devices = recorder::list_input_devices(*backend);
    } catch (const std::exception& e) {
      first_run_wizard_logger()->warn("First-run microphone list failed: {}", e.what());
    }
    report_to(this, stop, [this, devices = std::move(devices), refreshed] { _show_devices(devices, refreshed); });
  });
}

void FirstRunWizard::_show_devices(const std::vector<InputDevice>& devices, bool refreshed) {
  // Stored before the check for the menu: a list that arrives after the user has moved on still
  // lets the Finish step and the result resolve the chosen label.
  devices_ = devices;
  if (!menu_) return;  // the user has moved on to another step
  menu_->clear();
  menu_->addItem(QString::fromLatin1(MicrophoneTab::DEFAULT_MICROPHONE_LABEL));
  for (const InputDevice& device : devices_) {
    // Two devices with the same label would be indistinguishable; the later one is kept.
    const QString text = MicrophoneTab::_microphone_label(device);
    const int existing = menu_->findText(text);
    if (existing >= 0) menu_->setItemData(existing, device.id);
    else menu_->addItem(text, device.id);
  }
  // Restores the earlier choice by label. If that device has gone, findText gives -1, the
  // remembered label falls back to the default and max(0, -1) selects entry 0, so the menu and
  // microphone_label_ agree.
  const int selected = menu_->findText(microphone_label_);
  if (selected < 0) microphone_label_ = QString::fromLatin1(MicrophoneTab::DEFAULT_MICROPHONE_LABEL);
  menu_->setCurrentIndex(std::max(0, selected));
  menu_->setEnabled(true);
  refresh_->setEnabled(true);
  test_->setEnabled(true);
  if (refreshed) _set_status(QStringLiteral("Microphone list refreshed."), nullptr);
}

// Resolves the remembered label against devices_ rather than the menu, which no longer exists in
// later steps. With ids 2 and 5 under one label the loop ends on 5, the same one the menu holds.
// No match gives nullopt, meaning that no particular device was chosen.
std::optional<int> FirstRunWizard::_selected_device_id() const {
  // The menu keeps the last of several devices with one label.
  std::optional<int> id;
  for (const InputDevice& device : devices_) {
    if (MicrophoneTab::_microphone_label(device) == microphone_label_) id = device.id;
  }
  return id;
}

// Goes through the id, so that name and id in the result describe the same device. Without a
// selected device the name is empty, which the Finish step shows as the default label.
std::string FirstRunWizard::_selected_device_name() const {
  const std::optional<int> id = _selected_device_id();
  if (!id) return {};
  const auto device = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == *id; });
  return device == devices_.end() ? std::string() : device->name;
}

void FirstRunWizard::_test_microphone() {
  test_->setEnabled(false);
  test_->setText(QStringLiteral("Listening..."));
  tab_widgets::set_fraction(level_, 0.0);
  _set_status(QStringLiteral("Speak now. Testing microphone..."), nullptr);
  // The device id is worked out here, before the thread starts, so the worker does not read
  // devices_ or the label while the interface may be changing them.
  workers_.start("first-run-mic-test", [this, backend = backend_, id = _selected_device_id()](std::stop_token stop) {
    MicTestResult result;
    try {
      result = recorder::record_test_clip(id, MicrophoneTab::TEST_SECONDS, *backend);
    } catch (const std::exception& e) {
      // No usable audio system at all: said like any other failed test.
      result.message = e.what();
    }
    report_to(this, stop, [this, result = std::move(result)] { _show_test_result(result); });
  });
}

void FirstRunWizard::_show_test_result(const MicTestResult& result) {
  // The button stands for the whole microphone step: level_ and status_ are created and cleared
  // together with it, so one check covers the three.
  if (!test_) return;
  test_->setEnabled(true);
  test_->setText(QString::fromLatin1(MicrophoneTab::TEST_BUTTON_TEXT));
  tab_widgets::set_fraction(level_, MicrophoneTab::_level_fraction(result.peak_level));
  _set_status(qstr(result.message), result.ok ? theme::STATE_DONE : theme::STATE_ERROR);
}

// Neutral messages pass null as the colour; test outcomes pass a state colour. To be called only
// while the microphone step is shown, since status_ is null otherwise.
void FirstRunWizard::_set_status(const QString& text, const char* color) {
  status_->setText(text);
  tab_widgets::set_text_color(status_, color);
}

void FirstRunWizard::_show_model() {
  subtitle_->setText(QStringLiteral("Choose a speech recognition model."));
  auto* layout = static_cast<QVBoxLayout*>(body_->layout());

  auto* table = new QFrame(body_);
  table->setObjectName(QStringLiteral("modelList"));
  auto* rows = new QVBoxLayout(table);
  rows->setContentsMargins(12, 10, 12, 10);
  rows->setSpacing(0);
  auto* header = new QHBoxLayout;
  // The left margin of 20 equals the width of the radio button in each row, so "Model" starts
  // above the names and not above the buttons.
  header->setContentsMargins(20, 0, 0, 4);
  const char* const titles[] = {"Model", "Size", "Speed", "Accuracy"};
  for (std::size_t i = 0; i < std::size(titles); ++i) {
    QLabel* title = label(QString::fromLatin1(titles[i]), theme::FONT_SMALL, table, "note");
    title->setFont(bold_font(theme::FONT_SMALL.size));
    title->setFixedWidth(COLUMN_W[i]);
    header->addWidget(title);
  }
  header->addStretch(1);
  rows->addLayout(header);
  auto* divider = new QFrame(table);
  divider->setFixedHeight(1);
  divider->setObjectName(QStringLiteral("divider"));
  rows->addSpacing(4);
  rows->addWidget(divider);
  rows->addSpacing(4);

  // The group belongs to the body and goes with it. It gives one signal for the whole table,
  // whether a radio button or its row was clicked.
  auto* models = new QButtonGroup(body_);
  // The same choices as Settings > Model: what a user sees there should not surprise them.
  for (const ModelChoice& choice : MODEL_CHOICES) {
    auto* radio = new QRadioButton(table);
    radio->setFixedWidth(20);
    // Checking a button from code does not emit buttonClicked, so rebuilding the step leaves
    // model_ alone. If model_ matches none of the choices, no button is checked.
    radio->setChecked(model_ == choice.size);
    radio->setProperty("model", QString::fromLatin1(choice.size));
    models->addButton(radio);
    auto* row = new ModelChoiceRow(radio, table);
    auto* cells = new QHBoxLayout(row);
    cells->setContentsMargins(0, 3, 0, 3);
    cells->setSpacing(0);
    cells->addWidget(radio);
    QString name = QString::fromLatin1(choice.size);
    // Only the displayed name is capitalised; the property above keeps the exact identifier that
    // is later passed to the download. The size must not be empty, as its first character is
    // accessed directly.
    name[0] = name[0].toUpper();
    const QString texts[] = {name, QString::fromLatin1(choice.download_size), QString::fromLatin1(choice.speed),
                             QString::fromLatin1(choice.accuracy)};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
      QLabel* cell = i == 0 ? label(texts[i], theme::FONT_LABEL, row) : label(texts[i], theme::FONT_SMALL, row, "note");
      cell->setFixedWidth(COLUMN_W[i]);
      // Clicks on the texts belong to the row.
      cell->setAttribute(Qt::WA_TransparentForMouseEvents);
      cells->addWidget(cell);
    }
    cells->addStretch(1);
    rows->addWidget(row);
  }
  connect(models, &QButtonGroup::buttonClicked, this,
          [this](QAbstractButton* radio) { model_ = radio->property("model").toString().toStdString(); });
  layout->addWidget(table);
  layout->addSpacing(10);

  layout->addSpacing(4);
  layout->addWidget(tab_widgets::note(QStringLiteral("You can change the model any time in Settings > Model."), body_));
  layout->addSpacing(16);
  progress_text_ = tab_widgets::note({}, body_);
  layout->addWidget(progress_text_);
  layout->addSpacing(4);
  progress_ = tab_widgets::fraction_bar(body_);
  // Hidden until _start_download shows it, and hidden again when the download ends.
  progress_->hide();
  layout->addWidget(progress_);
  layout->addStretch(1);
}

void FirstRunWizard::_show_finish() {
  subtitle_->setText(QStringLiteral("Setup is ready."));
  auto* layout = static_cast<QVBoxLayout*>(body_->layout());
  layout->addSpacing(40);
  auto* ready = new QLabel(QStringLiteral("Ready to dictate"), body_);
  ready->setFont(bold_font(21));
  ready->setAlignment(Qt::AlignCenter);
  layout->addWidget(ready);
  layout->addSpacing(8);
  const std::string name = _selected_device_name();
  const QString microphone = name.empty() ? QString::fromLatin1(MicrophoneTab::DEFAULT_MICROPHONE_LABEL) : qstr(name);
  QLabel* summary =
      label(QStringLiteral("Model: %1\nMicrophone: %2").arg(qstr(model_), microphone), theme::FONT_SMALL, body_, "note");
  summary->setAlignment(Qt::AlignCenter);
  layout->addWidget(summary);
  layout->addStretch(1);
}

// In the first two steps the button moves on. In the model step it starts the download, and
// _on_download_done alone moves on from there, so a failed attempt stays put and the same button
// retries.
void FirstRunWizard::_on_main_button() {
  switch (step_) {
    case Step::Welcome:
    case Step::Microphone:
      step_ = static_cast<Step>(static_cast<int>(step_) + 1);
      _render();
      break;
    case Step::Model: _start_download(); break;
    case Step::Finish: _finish(model_); break;
  }
}

void FirstRunWizard::_set_model_choice_enabled(bool enabled) {
  // The search covers nested children, which it must, as the buttons sit inside the table and not
  // directly in the body. In a step without radio buttons it does nothing.
  for (QRadioButton* radio : body_->findChildren<QRadioButton*>()) radio->setEnabled(enabled);
}

// Locks the footer and the model choice, shows the progress bar and runs the download on a worker.
// With the footer locked the body cannot be replaced meanwhile, so closing the window is the
// user's one way out.
void FirstRunWizard::_start_download() {
  const std::string size = model_;
  main_->setEnabled(false);
  skip_->setEnabled(false);
  back_->setEnabled(false);
  // The download is of the model chosen when it started.
  _set_model_choice_enabled(false);
  tab_widgets::set_text_color(progress_text_, nullptr);
  if (services_.cached_model(size) == CachedModel::FasterWhisper) {
    // Nothing to download: the faster-whisper copy is converted, which reports no progress.
    progress_text_->setText(QStringLiteral("Converting the faster-whisper copy of the %1 model...").arg(qstr(size)));
    // A range of 0 to 0 makes the bar show activity without a percentage.
    progress_->setRange(0, 0);
  } else {
    progress_text_->setText(QStringLiteral("Downloading %1 model...").arg(qstr(size)));
    tab_widgets::set_fraction(progress_, 0.0);
  }
  progress_->show();
  download_clock_.start();
  // Forgets the starting point of an earlier attempt, so that a retry measures its own rate.
  download_first_bytes_.reset();
  workers_.start("first-run-download-" + size, [this, size, download = services_.download_model](std::stop_token stop) {
    download_progress::Throttle throttle;
    // Called with byte counts during the download; the throttle drops those not worth a repaint.
    // stop and throttle are held by reference and live on this thread's stack, so the callback
    // must not be kept after download returns.
    const auto progress = [this, &stop, &throttle](std::uint64_t done, std::uint64_t total) {
      if (!throttle.worth_showing(done, total)) return;
      report_to(this, stop, [this, done, total] { _show_download_progress(done, total); });
    };
    std::string failure;
    try {
      download(size, progress, stop);
      first_run_wizard_logger()->info("First-run: model '{}' ready", size);
    } catch (const DownloadCancelled&) {
      return;  // the wizard has closed; the partial file stays for the next attempt
    } catch (const hub::ServerUnreachable& e) {
      // The user can act on this one; the technical detail goes to the log.
      failure = "no network (the model server could not be reached)";
      first_run_wizard_logger()->error("First-run model download failed: {}", e.what());
    } catch (const std::exception& e) {
      failure = e.what();
      first_run_wizard_logger()->error("First-run model download failed: {}", failure);
    }
    // An empty failure text means success. Handlers are tried in order, so the general one stays
    // last and keeps cancellation and an unreachable server from being treated as ordinary errors.
    report_to(this, stop, [this, failure] { _on_download_done(failure); });
  });
}

void FirstRunWizard::_show_download_progress(std::uint64_t done, std::uint64_t total) {
  if (!progress_) return;
  tab_widgets::set_fraction(progress_, download_progress::fraction(done, total));
  // Naming model_ here matches the running download because the radio buttons are disabled until
  // it ends.
  QString text = QStringLiteral("Downloading %1 model: %2").arg(qstr(model_), download_progress::mebibytes(done));
  // A total of 0 means the size is not known, and the text then gives only the amount received.
  if (total > 0) text += QStringLiteral(" of ") + download_progress::mebibytes(total);
  text += QStringLiteral(" MB");
  // A resumed download starts with what an earlier attempt left; only this attempt's bytes
  // tell the rate.
  if (!download_first_bytes_) {
    // If the first report says 300 MB and one two seconds later says 310, the rate comes from 10
    // MB in 2000 ms, not from 310. Restarting the clock leaves out the time before the first
    // report. The subtraction is unsigned, so done must not fall below this first value within an
    // attempt.
    download_first_bytes_ = done;
    download_clock_.restart();
  }
  const QString rate = download_progress::rate(done - *download_first_bytes_, download_clock_.elapsed());
  if (!rate.isEmpty()) text += QStringLiteral(" · ") + rate;
  progress_text_->setText(text);
}

void FirstRunWizard::_on_download_done(const std::string& failure) {
  if (!progress_) return;
  progress_->hide();
  if (failure.empty()) {
    progress_text_->setText(QStringLiteral("Model ready."));
    tab_widgets::set_text_color(progress_text_, theme::STATE_DONE);
    // The step changes now but is drawn after the pause. The footer stays disabled until then, so
    // no button acts on a step that is not yet visible. The timer is tied to the wizard and does
    // not fire if the window has been destroyed meanwhile.
    step_ = Step::Finish;
    QTimer::singleShot(READY_PAUSE_MS, this, [this] { _render(); });
    return;
  }
  progress_text_->setText(QStringLiteral("Download failed: %1\nTry again, or continue: the model will download on first use.")
                              .arg(qstr(failure)));
  tab_widgets::set_text_color(progress_text_, theme::STATE_ERROR);
  // Any model may be tried next, or kept for later: what is chosen when the wizard ends counts.
  _set_model_choice_enabled(true);
  main_->setText(QStringLiteral("Try Again"));
  main_->setEnabled(true);
  back_->setEnabled(true);
  skip_->setText(QStringLiteral("Continue anyway"));
  skip_->setEnabled(true);
}

void FirstRunWizard::_finish(const std::string& size) {
  // close() runs closeEvent, which calls _end again; finished_ turns that second call into
  // nothing.
  _end(size);
  close();
}

void FirstRunWizard::_end(const std::string& size) {
  if (finished_) return;
  // Set before anything else happens, because on_complete_ is moved away below and a second pass
  // would deliver an empty callback.
  finished_ = true;
  // The result is collected now and copied into the handler: when destroyed is emitted, the
  // wizard's own members are already gone, so the handler must not use this.
  FirstRunResult result{size, _selected_device_id(), _selected_device_name()};
  // A download still running is cancelled; its thread reports to nobody.
  workers_.request_stop([] {});
  // The controller hears of the result only once the window is gone, and not from inside its
  // destruction.
  connect(this, &QObject::destroyed, QCoreApplication::instance(),
          [on_complete = std::move(on_complete_), result = std::move(result)] {
            // Queued on the application object, so the callback runs from the event loop after the
            // destructor has finished, and it may open other windows or replace its own pointer to
            // the wizard.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [on_complete, result] { on_complete(result); }, Qt::QueuedConnection);
          });
}

}  // namespace talvix::ui
