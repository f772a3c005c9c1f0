/*
 * Lets the user pick an input device, keeps the choice in the configuration and measures the
 * signal level with a short recording. Listing and recording run on workers, which get copies of
 * what they need and hand their results back for the widgets to show. A listing refills the menu
 * and reconciles it with the saved device, which is followed when its number changed and forgotten
 * when it is gone. Two flags, one for a running listing and one for a running test, decide which
 * controls are enabled. A test saves the menu's choice first, then records from the saved device.
 */
#include "ui/settings/microphone_tab.h"

#include <algorithm>
#include <exception>
#include <string>

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/components/option_menu.h"
#include "ui/qt_strings.h"
#include "ui/settings/report_to.h"
#include "ui/settings/settings_host.h"
#include "ui/settings/tab_widgets.h"
#include "ui/theme.h"

namespace talvix::ui {

namespace {

using tab_widgets::ButtonKind;

// A peak of a quarter of full scale already fills the level bar: speech rarely goes higher.
constexpr double LEVEL_GAIN = 4.0;
constexpr int REFRESH_W = 78;
constexpr int TEST_W = 140;

// Empty on other systems and when the file can't be read, which _microphone_help() takes as
// nothing to say.
QString os_release() {
#if defined(__linux__)
  QFile file(QStringLiteral("/proc/sys/kernel/osrelease"));
  if (file.open(QIODevice::ReadOnly)) return QString::fromUtf8(file.readAll()).trimmed();
#endif
  return {};
}

}  // namespace

// What a listing thread found: the devices, why listing failed, and where the saved device is.
struct MicrophoneTab::Listing {
  std::vector<InputDevice> devices;
  std::string error;         // "" when the listing worked
  // Separates the two ways `saved` can be empty: nothing was configured, which is normal, or the
  // configured device wasn't found, which calls for a warning.
  bool saved_asked = false;  // the configuration named a device
  std::optional<InputDevice> saved;
};

// Runs on a worker, so it works only on its arguments. Listing and resolving are tried separately:
// a failed listing still leaves the saved device a chance to be found.
MicrophoneTab::Listing MicrophoneTab::_list_microphones(audio::AudioBackend& backend, std::optional<int> saved_id,
                                                        const std::string& saved_name) {
  Listing listing;
  try {
    listing.devices = recorder::list_input_devices(backend);
  } catch (const std::exception& e) {
    listing.error = e.what();
  }
  // No number and no name together mean the system default, so there is nothing to resolve.
  listing.saved_asked = saved_id || !saved_name.empty();
  if (listing.saved_asked) {
    try {
      listing.saved = recorder::resolve_input_device(saved_id, saved_name, backend);
    } catch (const std::exception&) {
      // Not readable counts as gone: the system default takes over.
    }
  }
  return listing;
}

MicrophoneTab::MicrophoneTab(SettingsHost& host, std::shared_ptr<audio::AudioBackend> backend, QWidget* parent)
    : QWidget(parent), host_(host), backend_(std::move(backend)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(8);
  layout->addWidget(tab_widgets::heading(QStringLiteral("Input Device"), this));

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  menu_ = new OptionMenu({}, this);
  menu_->setFont(theme::FONT_LABEL.qfont());
  // This item carries no data, which is how _selected_microphone_id() tells the default from a
  // device.
  menu_->addItem(QString::fromLatin1(DEFAULT_MICROPHONE_LABEL));
  row->addWidget(menu_, 1);
  refresh_ = tab_widgets::button(QStringLiteral("Refresh"), ButtonKind::Plain, this);
  refresh_->setFixedWidth(REFRESH_W);
  row->addWidget(refresh_);
  layout->addLayout(row);

  status_ = tab_widgets::note({}, this);
  layout->addWidget(status_);
  detail_ = tab_widgets::note({}, this);
  layout->addWidget(detail_);
  level_ = tab_widgets::fraction_bar(this);
  layout->addWidget(level_);
  test_ = tab_widgets::button(QString::fromLatin1(TEST_BUTTON_TEXT), ButtonKind::Accent, this);
  test_->setFixedWidth(TEST_W);
  layout->addWidget(test_, 0, Qt::AlignLeft);
  layout->addWidget(tab_widgets::note(
      QStringLiteral("The test records a short local clip only to measure signal level. It is not saved or uploaded."),
      this));
  const QString help = _microphone_help(recorder::ON_MACOS, os_release().toStdString());
  auto* help_label = tab_widgets::note(help, this);
  help_label->setVisible(!help.isEmpty());
  layout->addWidget(help_label);
  layout->addStretch(1);

  // QComboBox sends activated only for the user's own choice, so refilling the menu and setting
  // its index in code don't save anything.
  connect(menu_, &QComboBox::activated, this, [this] { _save_microphone(); });
  connect(refresh_, &QPushButton::clicked, this, [this] { _refresh_microphone_devices(true); });
  connect(test_, &QPushButton::clicked, this, [this] { _test_microphone(); });

  // The first listing doesn't save the menu's choice, though _show_devices() may still correct a
  // saved device that moved or vanished.
  _refresh_microphone_devices(false);
}

// A peak of 0.1 fills 0.4 of the bar, 0.25 fills it, and 0.6 would give 2.4 and is held at 1.
double MicrophoneTab::_level_fraction(double peak_level) { return std::min(1.0, LEVEL_GAIN * peak_level); }

// Gives for example "USB Mic · ALSA default". The label is also the key by which _show_devices()
// finds a device in the menu, so the same device must yield the same label each time.
QString MicrophoneTab::_microphone_label(const InputDevice& device) {
  QString label = qstr(device.name);
  if (!device.hostapi.empty()) label += QStringLiteral(" · ") + qstr(device.hostapi);
  if (device.is_default) label += QStringLiteral(" default");
  return label;
}

// macOS is decided first and ignores the release string. Otherwise "microsoft" anywhere in it, in
// upper or lower case, marks a WSL kernel.
QString MicrophoneTab::_microphone_help(bool macos, std::string_view os_release) {
  if (macos) {
    return QStringLiteral(
        "macOS: If testing fails, open System Settings > Privacy & Security > Microphone, enable Talvix, then "
        "restart the app.");
  }
  if (QString::fromUtf8(os_release.data(), static_cast<qsizetype>(os_release.size()))
          .contains(QStringLiteral("microsoft"), Qt::CaseInsensitive)) {
    return QStringLiteral(
        "WSL: If no devices appear, Windows/WSL is not exposing an input device. Run the audio diagnostics script "
        "after fixing host audio.");
  }
  return {};
}

// `save` says whether the menu's choice is stored once the list is in: true for the Refresh
// button, false at construction.
void MicrophoneTab::_refresh_microphone_devices(bool save) {
  listing_ = true;
  _update_controls();
  _set_microphone_status(QStringLiteral("Looking for microphones…"), std::nullopt);
  const Config& config = host_.config();
  // The number and name are copied here, so the worker never touches the configuration, and the
  // shared pointer keeps the backend alive as long as the task.
  workers_.start("microphone-list", [this, backend = backend_, id = config.microphone_device_id,
                                     name = config.microphone_device_name, save](std::stop_token stop) {
    Listing listing = _list_microphones(*backend, id, name);
    report_to(this, stop, [this, listing = std::move(listing), save] { _show_devices(listing, save); });
  });
}

// Needs listing_ still set on entry, so the user can't choose from a half-filled menu. The menu
// and devices_ are replaced together, because _save_microphone() looks up the menu's number in
// devices_.
void MicrophoneTab::_show_devices(const Listing& listing, bool save) {
  devices_ = listing.devices;
  menu_->clear();
  menu_->addItem(QString::fromLatin1(DEFAULT_MICROPHONE_LABEL));
  for (const InputDevice& device : devices_) {
    // Two devices with the same label would be indistinguishable; the later one is kept.
    const QString label = _microphone_label(device);
    const int existing = menu_->findText(label);
    // If devices 3 and 7 share a label, the one item ends up with 7.
    if (existing >= 0) menu_->setItemData(existing, device.id);
    else menu_->addItem(label, device.id);
  }

  QString warning;
  if (!listing.error.empty()) warning = QStringLiteral("Could not read microphone devices: ") + qstr(listing.error);
  QString selected = QString::fromLatin1(DEFAULT_MICROPHONE_LABEL);
  // With nothing saved, the default stays selected and the configuration isn't touched.
  if (listing.saved_asked) {
    const Config& config = host_.config();
    if (listing.saved) {
      // Followed by its name when its number changed.
      selected = _microphone_label(*listing.saved);
      // Saves only on a difference, so an unchanged device causes no write. Either half may be
      // outdated, hence both are compared and both stored.
      if (config.microphone_device_id != listing.saved->id || config.microphone_device_name != listing.saved->name) {
        host_.save([id = listing.saved->id, name = listing.saved->name](Config& c) {
          c.microphone_device_id = id;
          c.microphone_device_name = name;
        });
      }
    } else {
      // Replaces a listing error, if there was one. The saved device is cleared as well, so the
      // next listing finds nothing configured and doesn't repeat the warning.
      warning = QStringLiteral("Saved microphone was not found. Using the system default microphone.");
      host_.save([](Config& c) {
        c.microphone_device_id.reset();
        c.microphone_device_name.clear();
      });
    }
  }
  // findText() gives -1 for a label that isn't in the menu; max turns that into 0, the default
  // item.
  menu_->setCurrentIndex(std::max(0, menu_->findText(selected)));
  // Said only when nothing more specific is known, such as a listing error.
  if (devices_.empty() && warning.isEmpty()) warning = QStringLiteral("No input devices found.");
  _set_microphone_status(warning.isEmpty() ? QStringLiteral("Choose a microphone, then run a quick test.") : warning,
                         std::nullopt);
  // Cleared before _update_controls(), which reads it to enable the menu and buttons again.
  listing_ = false;
  _update_controls();
  _update_microphone_detail();
  // Last, since it saves whatever the menu now shows.
  if (save) _save_microphone();
}

// An invalid QVariant means the default item. Testing validity rather than the value keeps device
// number 0 a real choice.
std::optional<int> MicrophoneTab::_selected_microphone_id() const {
  const QVariant id = menu_->currentData();
  return id.isValid() ? std::optional<int>(id.toInt()) : std::nullopt;
}

// The name comes from devices_ and not from the label, which may have the host API and "default"
// added. For the default, no number and an empty name are stored, the pair that
// _list_microphones() reads as nothing saved.
void MicrophoneTab::_save_microphone() {
  const std::optional<int> id = _selected_microphone_id();
  std::string name;
  if (id) {
    const auto device = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == *id; });
    if (device != devices_.end()) name = device->name;
  }
  _update_microphone_detail();
  host_.save([id, name](Config& c) {
    c.microphone_device_id = id;
    c.microphone_device_name = name;
  });
}

// `ok` has three states: true and false pick the done and error colours, no value passes nullptr
// for messages that are neither.
void MicrophoneTab::_set_microphone_status(const QString& text, std::optional<bool> ok) {
  status_->setText(text);
  tab_widgets::set_text_color(status_, !ok ? nullptr : *ok ? theme::STATE_DONE : theme::STATE_ERROR);
}

void MicrophoneTab::_update_microphone_detail() {
  QString detail = QStringLiteral("Selected: ") + menu_->currentText();
  // Present only after a finished test; starting a new one removes it, so old figures never stand
  // beside a running test. A peak of 0.25 shows as 0.250.
  if (last_test_) {
    detail += QStringLiteral("\nLast test: %1 (peak %2, rms %3)")
                  .arg(qstr(last_test_->message))
                  .arg(last_test_->peak_level, 0, 'f', 3)
                  .arg(last_test_->rms_level, 0, 'f', 3);
  }
  detail_->setText(detail);
}

void MicrophoneTab::_test_microphone() {
  // The test uses, and the configuration keeps, the device the menu shows.
  _save_microphone();
  // Read after the save above, so it is the menu's device; no value means the system default.
  const std::optional<int> id = host_.config().microphone_device_id;
  last_test_.reset();
  // Set before _update_controls(), which then disables the test button, so only one test runs at a
  // time. The menu stays usable, but a new choice doesn't affect this recording, which has its own
  // copy of the number.
  testing_ = true;
  test_->setText(QStringLiteral("Listening..."));
  _update_controls();
  tab_widgets::set_fraction(level_, 0.0);
  _set_microphone_status(QStringLiteral("Speak now. Testing microphone..."), std::nullopt);
  _update_microphone_detail();
  // Recording takes TEST_SECONDS, which would freeze the window on its own thread.
  workers_.start("microphone-test", [this, backend = backend_, id](std::stop_token stop) {
    MicTestResult result = recorder::record_test_clip(id, TEST_SECONDS, *backend);
    report_to(this, stop, [this, result = std::move(result)] { _show_test_result(result); });
  });
}

void MicrophoneTab::_show_test_result(const MicTestResult& result) {
  // Cleared first, as _update_controls() reads it to release the button.
  testing_ = false;
  test_->setText(QString::fromLatin1(TEST_BUTTON_TEXT));
  _update_controls();
  tab_widgets::set_fraction(level_, _level_fraction(result.peak_level));
  last_test_ = result;
  _set_microphone_status(qstr(result.message), result.ok);
  _update_microphone_detail();
}

void MicrophoneTab::_update_controls() {
  // While the list is on its way the menu holds only the default, which a save or a test
  // would take for the user's choice.
  menu_->setEnabled(!listing_);
  refresh_->setEnabled(!listing_);
  // Waits for both flags: a test that ends during a listing leaves the button off until the list
  // is in, and a listing that ends during a test leaves it off until the test is done.
  test_->setEnabled(!listing_ && !testing_);
}

}  // namespace talvix::ui
