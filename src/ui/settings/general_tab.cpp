#include "ui/settings/general_tab.h"

#include <cmath>

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "core/base/log.h"
#include "platform/freedesktop/autostart.h"
#include "ui/components/option_menu.h"
#include "ui/components/segmented_control.h"
#include "ui/components/toggle_switch.h"
#include "ui/settings/settings_host.h"
#include "ui/settings/tab_widgets.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

using namespace tab_widgets;

constexpr double OPACITY_MIN = 0.3;
constexpr double OPACITY_STEP = 0.05;
constexpr int OPACITY_STEPS = 14;

double opacity_of(int steps) { return OPACITY_MIN + OPACITY_STEP * steps; }
int steps_of(double opacity) {
  return std::clamp(static_cast<int>(std::lround((opacity - OPACITY_MIN) / OPACITY_STEP)), 0, OPACITY_STEPS);
}
QString percent(double opacity) { return QString::number(std::lround(opacity * 100)) + QStringLiteral("%"); }

std::string trimmed(const QString& text) { return text.trimmed().toStdString(); }

ToggleSwitch* toggle(const QString& text, bool on, QWidget* parent) {
  auto* toggle = new ToggleSwitch(text, parent);
  toggle->setChecked(on);
  return toggle;
}

QLineEdit* entry(const QString& text, const QString& placeholder, QWidget* parent) {
  auto* edit = new QLineEdit(text, parent);
  edit->setPlaceholderText(placeholder);
  edit->setFont(theme::FONT_LABEL.qfont());
  edit->setFixedHeight(28);
  return edit;
}

}  // namespace

GeneralTab::GeneralTab(SettingsHost& host, QWidget* parent) : QWidget(parent), host_(host) { _build(); }

GeneralTab::~GeneralTab() {
  if (capturing_) qApp->removeEventFilter(this);
}

void GeneralTab::_build() {
  const Config& config = host_.config();
  QVBoxLayout* page = scrolling_page(this);
  QWidget* content = page->parentWidget();

  page->addWidget(heading(QStringLiteral("Hotkey"), content));
  auto* hotkey_row = new QHBoxLayout;
  hotkey_entry_ = entry(QString::fromStdString(config.hotkey), QString(), content);
  record_button_ = button(QStringLiteral("Record"), ButtonKind::Accent, content);
  record_button_->setFixedWidth(70);
  hotkey_row->addWidget(hotkey_entry_, 1);
  hotkey_row->addWidget(record_button_);
  page->addLayout(hotkey_row);
  hotkey_message_ = note(QString(), content);
  hotkey_message_->setObjectName(QStringLiteral("error"));
  hotkey_message_->hide();
  page->addWidget(hotkey_message_);
  connect(record_button_, &QPushButton::clicked, this, &GeneralTab::_record_hotkey);
  connect(hotkey_entry_, &QLineEdit::editingFinished, this, [this] {
    if (capturing_) return;
    const std::string typed = trimmed(hotkey_entry_->text());
    if (!typed.empty() && typed != host_.config().hotkey) _save_hotkey(typed);
  });

  page->addWidget(heading(QStringLiteral("Input Mode"), content));
  mode_ = new SegmentedControl({QStringLiteral("Toggle"), QStringLiteral("Push to Talk")}, content);
  mode_->set_current(config.mode == "toggle" ? 0 : 1);
  page->addWidget(mode_);
  connect(mode_, &SegmentedControl::changed, this, [this](int index) {
    const std::string mode = index == 0 ? "toggle" : "push_to_talk";
    const std::string refused = host_.save([mode](Config& c) { c.mode = mode; });
    if (!refused.empty()) {
      hotkey_message_->setText(QStringLiteral("The hotkey does not work in this mode: ") + QString::fromStdString(refused));
      hotkey_message_->show();
      mode_->set_current(host_.config().mode == "toggle" ? 0 : 1);
    }
  });

  page->addWidget(heading(QStringLiteral("Theme"), content));
  theme_ = new SegmentedControl({QStringLiteral("Dark"), QStringLiteral("Light")}, content);
  theme_->set_current(config.theme_mode == "dark" ? 0 : 1);
  page->addWidget(theme_);
  connect(theme_, &SegmentedControl::changed, this, [this](int index) {
    const std::string mode = index == 0 ? "dark" : "light";
    host_.save([mode](Config& c) { c.theme_mode = mode; });
  });

  page->addWidget(heading(QStringLiteral("Opacity"), content));
  auto* opacity_row = new QHBoxLayout;
  opacity_ = new QSlider(Qt::Horizontal, content);
  opacity_->setRange(0, OPACITY_STEPS);
  opacity_->setPageStep(1);
  opacity_->setValue(steps_of(config.widget_opacity));
  opacity_->setCursor(Qt::PointingHandCursor);
  opacity_label_ = new QLabel(percent(opacity_of(opacity_->value())), content);
  opacity_label_->setFixedWidth(40);
  opacity_label_->setFont(theme::FONT_SMALL.qfont());
  opacity_row->addWidget(opacity_, 1);
  opacity_row->addWidget(opacity_label_);
  page->addLayout(opacity_row);
  connect(opacity_, &QSlider::valueChanged, this, &GeneralTab::_on_opacity_slide);

  page->addWidget(heading(QStringLiteral("Highlight Color"), content));
  auto* swatch_row = new QHBoxLayout;
  swatch_row->setSpacing(8);
  for (std::size_t i = 0; i < theme::ACCENT_PRESETS.size(); ++i) {
    auto* swatch = new QPushButton(content);
    swatch->setFixedSize(28, 22);
    swatch->setCursor(Qt::PointingHandCursor);
    swatch->setToolTip(QString::fromLatin1(theme::ACCENT_PRESETS[i].name));
    swatch->setAccessibleName(QString::fromLatin1(theme::ACCENT_PRESETS[i].name));
    connect(swatch, &QPushButton::clicked, this, [this, i] { _set_accent(static_cast<int>(i)); });
    swatches_.push_back(swatch);
    swatch_row->addWidget(swatch);
  }
  swatch_row->addStretch(1);
  page->addLayout(swatch_row);
  _mark_swatches();

  page->addWidget(heading(QStringLiteral("Demo Mode"), content));
  demo_ = toggle(QStringLiteral("Use demo phrases instead of live recording"), config.demo_mode, content);
  page->addWidget(demo_);
  connect(demo_, &ToggleSwitch::toggled, this, [this](bool on) { host_.save([on](Config& c) { c.demo_mode = on; }); });

  page->addWidget(heading(QStringLiteral("Window Behavior"), content));
  on_top_ = toggle(QStringLiteral("Always on top"), config.always_on_top, content);
  auto_inject_ = toggle(QStringLiteral("Auto-insert transcribed text"), config.auto_inject, content);
  spacing_ = toggle(QStringLiteral("Space between dictations"), config.space_between_dictations, content);
  page->addWidget(on_top_);
  page->addWidget(auto_inject_);
  page->addWidget(spacing_);
  connect(on_top_, &ToggleSwitch::toggled, this, [this](bool on) {
    host_.save([on](Config& c) { c.always_on_top = on; });
    emit on_top_changed(on);
  });
  connect(auto_inject_, &ToggleSwitch::toggled, this,
          [this](bool on) { host_.save([on](Config& c) { c.auto_inject = on; }); });
  connect(spacing_, &ToggleSwitch::toggled, this,
          [this](bool on) { host_.save([on](Config& c) { c.space_between_dictations = on; }); });
  // Not a configuration field: the autostart entry itself is the setting.
  login_ = toggle(QStringLiteral("Start Talvix when I log in"), autostart::is_enabled(), content);
  page->addWidget(login_);
  login_message_ = note(QString(), content);
  login_message_->setObjectName(QStringLiteral("error"));
  login_message_->hide();
  page->addWidget(login_message_);
  connect(login_, &ToggleSwitch::toggled, this, &GeneralTab::_set_start_at_login);

  page->addWidget(heading(QStringLiteral("Ostrel"), content));
  ostrel_ = toggle(QStringLiteral("Send transcripts to Ostrel"), config.terminal_integration_enabled, content);
  project_ = entry(QString::fromStdString(config.terminal_project_id), QStringLiteral("Project ID (e.g. ferrow)"), content);
  project_->setProperty("plain", true);
  ostrel_mode_ = new OptionMenu({QStringLiteral("Ingest Only"), QStringLiteral("Delegate Task")}, content);
  ostrel_mode_->setCurrentIndex(config.terminal_integration_mode == "delegate_task" ? 1 : 0);
  profile_ = entry(QString::fromStdString(config.terminal_requested_profile),
                   QStringLiteral("Requested profile (e.g. default, coding)"), content);
  profile_->setProperty("plain", true);
  for (QWidget* part : std::initializer_list<QWidget*>{ostrel_, project_, ostrel_mode_, profile_}) page->addWidget(part);
  connect(ostrel_, &ToggleSwitch::toggled, this,
          [this](bool on) { host_.save([on](Config& c) { c.terminal_integration_enabled = on; }); });
  connect(project_, &QLineEdit::editingFinished, this, [this] {
    const std::string id = trimmed(project_->text());
    project_->setText(QString::fromStdString(id));
    if (id != host_.config().terminal_project_id) host_.save([id](Config& c) { c.terminal_project_id = id; });
  });
  connect(ostrel_mode_, &QComboBox::activated, this, [this](int index) {
    const std::string mode = index == 1 ? "delegate_task" : "ingest_only";
    host_.save([mode](Config& c) { c.terminal_integration_mode = mode; });
  });
  connect(profile_, &QLineEdit::editingFinished, this, [this] {
    std::string profile = trimmed(profile_->text());
    if (profile.empty()) profile = "default";
    profile_->setText(QString::fromStdString(profile));
    if (profile != host_.config().terminal_requested_profile)
      host_.save([profile](Config& c) { c.terminal_requested_profile = profile; });
  });

  page->addWidget(heading(QStringLiteral("Crash Diagnostics"), content));
  diagnostics_ = toggle(QStringLiteral("Send sanitized crash reports to help fix reliability issues"),
                        config.sentry_enabled, content);
  page->addWidget(diagnostics_);
  page->addWidget(note(QStringLiteral("Diagnostics exclude prompts, transcripts, API keys,\n"
                                      "local paths, auth tokens, and model payloads."),
                       content));
  connect(diagnostics_, &ToggleSwitch::toggled, this,
          [this](bool on) { host_.save([on](Config& c) { c.sentry_enabled = on; }); });
  page->addStretch(1);
}

void GeneralTab::showEvent(QShowEvent* event) {
  const QSignalBlocker quiet(login_);
  login_->setChecked(autostart::is_enabled());
  QWidget::showEvent(event);
}

void GeneralTab::hideEvent(QHideEvent* event) {
  // Left mid-capture (another tab, the window closed): the hotkey in force stays.
  if (capturing_) {
    _stop_hotkey_capture();
    hotkey_entry_->setText(QString::fromStdString(host_.config().hotkey));
  }
  QWidget::hideEvent(event);
}

void GeneralTab::_set_start_at_login(bool on) {
  try {
    autostart::set_enabled(on);
    login_message_->hide();
  } catch (const std::exception& e) {
    log::get("talvix.ui.settings")->warn("Could not change the start at login: {}", e.what());
    login_message_->setText(QStringLiteral("Could not change the start at login: ") + QString::fromStdString(e.what()));
    login_message_->show();
    const QSignalBlocker quiet(login_);
    login_->setChecked(autostart::is_enabled());
  }
}

void GeneralTab::_record_hotkey() {
  capture_ = HotkeyCapture();
  hotkey_message_->hide();
  hotkey_entry_->setText(QString::fromUtf8(CAPTURE_PROMPT));
  window()->raise();
  window()->activateWindow();
  hotkey_entry_->setFocus(Qt::OtherFocusReason);
  if (!capturing_) {
    qApp->installEventFilter(this);
    capturing_ = true;
    emit hotkey_capture_changed(true);
  }
}

void GeneralTab::_stop_hotkey_capture() {
  if (!capturing_) return;
  capturing_ = false;
  qApp->removeEventFilter(this);
  emit hotkey_capture_changed(false);
}

bool GeneralTab::eventFilter(QObject* watched, QEvent* event) {
  if (!capturing_ || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) {
    return QWidget::eventFilter(watched, event);
  }
  // Every key goes to the capture while it runs, and to nothing else. A key first reaches the
  // filter on its way to the window, which hands it on to the focused widget: that delivery is
  // the one that counts; any other widget it would travel to gets nothing.
  if (!watched->isWidgetType()) return false;
  if (watched != hotkey_entry_ && watched != QApplication::focusWidget()) return true;
  auto* key = static_cast<QKeyEvent*>(event);
  if (event->type() == QEvent::KeyRelease) {
    if (!key->isAutoRepeat()) capture_.release(key->key());
    return true;
  }
  if (key->isAutoRepeat()) return true;
  switch (capture_.press(key->key(), key->modifiers())) {
    case HotkeyCapture::Outcome::Continue: break;
    case HotkeyCapture::Outcome::Cancelled:
      _stop_hotkey_capture();
      hotkey_entry_->setText(QString::fromStdString(host_.config().hotkey));
      break;
    case HotkeyCapture::Outcome::Captured:
      _stop_hotkey_capture();
      hotkey_entry_->setText(QString::fromStdString(capture_.hotkey()));
      _save_hotkey(capture_.hotkey());
      break;
  }
  return true;
}

void GeneralTab::_save_hotkey(const std::string& hotkey) {
  std::string problem = hotkey_problem(hotkey, host_.config().mode);
  if (problem.empty()) problem = host_.save([hotkey](Config& c) { c.hotkey = hotkey; });
  if (problem.empty()) {
    hotkey_message_->hide();
    return;
  }
  hotkey_message_->setText(QStringLiteral("\u201c%1\u201d cannot be used: %2")
                               .arg(QString::fromStdString(hotkey), QString::fromStdString(problem)));
  hotkey_message_->show();
  hotkey_entry_->setText(QString::fromStdString(host_.config().hotkey));
}

void GeneralTab::_on_opacity_slide(int steps) {
  const double opacity = opacity_of(steps);
  opacity_label_->setText(percent(opacity));
  if (QWidget* widget = host_.floating_widget()) widget->setWindowOpacity(opacity);
  host_.save([opacity](Config& c) { c.widget_opacity = opacity; });
}

void GeneralTab::_set_accent(int index) {
  const std::string colour = theme::ACCENT_PRESETS.at(static_cast<std::size_t>(index)).accent;
  host_.save([colour](Config& c) { c.accent_color = colour; });
  _mark_swatches();
  emit accent_changed();
}

void GeneralTab::_mark_swatches() {
  const std::string& chosen = host_.config().accent_color;
  // White marks the chosen colour on the dark palette; on the light one white would not show.
  const QString ring = theme::is_dark() ? QStringLiteral("#ffffff") : theme::colors().text_primary.name();
  for (std::size_t i = 0; i < swatches_.size(); ++i) {
    const QString colour = QString::fromLatin1(theme::ACCENT_PRESETS[i].accent);
    const bool marked = chosen == theme::ACCENT_PRESETS[i].accent;
    swatches_[i]->setProperty("marked", marked);
    swatches_[i]->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: 2px solid %2; border-radius: 6px; padding: 0px; }")
            .arg(colour, marked ? ring : colour));
  }
}

}  // namespace talvix::ui
