/*
 * Builds the page for transcript cleanup, the Groq key and the translation language, and checks
 * the key on request. The controls are filled from the host's config first and connected
 * afterwards, and each change is saved as a small function that sets one field of the config.
 * Whether the key comes from the environment is settled once, at construction, and decides if the
 * entry can be edited and which key a check uses. The check runs on a worker, and its result comes
 * back through report_to as a message box.
 */
#include "ui/settings/cleanup_tab.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/records/config.h"
#include "ui/components/option_menu.h"
#include "ui/components/toggle_switch.h"
#include "ui/settings/report_to.h"
#include "ui/settings/settings_choices.h"
#include "ui/settings/settings_host.h"
#include "ui/settings/tab_widgets.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

using namespace tab_widgets;
using Outcome = cleaner::KeyCheck::Outcome;

// Both the menu's first entry and the text a choice is compared with when it is saved, so the two
// can't drift apart.
const QString OFF = QStringLiteral("Off");
const QString KEY_TITLE = QStringLiteral("Groq Key");
constexpr const char* CONSOLE_ADDRESS = "https://console.groq.com/keys";

// What the user can do about each way a check ends.
QString failure_reason(const cleaner::KeyCheck& check, std::chrono::milliseconds timeout) {
  switch (check.outcome) {
    case Outcome::Valid:
      return {};
    case Outcome::Timeout:
      // The count is taken as a double so that parts of a second survive: 1500 milliseconds read
      // as 1.5, not 1.
      return QStringLiteral("Groq did not answer within %1 seconds. Try again later.")
          .arg(std::chrono::duration<double>(timeout).count());
    case Outcome::Unreachable:
      return QStringLiteral("Could not reach Groq. Check the network connection.");
    case Outcome::Status:
      break;
  }
  // Only an outcome of Status gets this far, so the HTTP code is meaningful here. The specific
  // codes are tested before the general line: 403 is a rejected key, 503 a problem of the service,
  // and 404 falls through to the plain last text.
  const long status = check.status;
  if (status == 401 || status == 403) return QStringLiteral("Groq rejected this key (HTTP %1). Check that it is copied whole.").arg(status);
  if (status == 429) return QStringLiteral("Groq is limiting requests for this key (HTTP 429). Wait a minute and try again.");
  if (status >= 500) return QStringLiteral("Groq's service has a problem (HTTP %1). Try again later.").arg(status);
  return QStringLiteral("Groq answered with HTTP %1.").arg(status);
}

QString location_text(bool environment_key, bool key_in_keyring) {
  // The environment's key wins over a saved one, so it is asked about first and the keyring does
  // not matter then.
  if (environment_key) return QStringLiteral("The GROQ_API_KEY environment variable's key is used; the saved key is left as it is");
  return key_in_keyring ? QStringLiteral("Saved in the system keyring")
                        : QStringLiteral("Saved in config.json (no keyring available)");
}

}  // namespace

CleanupTab::CleanupTab(SettingsHost& host, Options options, QWidget* parent)
    : QWidget(parent), host_(host), options_(options), environment_key_(config::environment_key().has_value()) {
  const Config& config = host_.config();
  QVBoxLayout* page = scrolling_page(this);
  QWidget* content = page->parentWidget();

  page->addWidget(heading(QStringLiteral("AI Cleanup & Translate"), content));
  cleanup_ = new ToggleSwitch(QStringLiteral("Remove filler words & polish transcripts"), content);
  // Set before the signal is connected, so that showing the stored value does not save it again.
  cleanup_->setChecked(config.cleanup_enabled);
  page->addWidget(cleanup_);
  connect(cleanup_, &ToggleSwitch::toggled, this,
          [this](bool on) { host_.save([on](Config& c) { c.cleanup_enabled = on; }); });

  page->addWidget(heading(QStringLiteral("Groq API Key"), content));
  auto* key_row = new QHBoxLayout;
  key_entry_ = new QLineEdit(content);
  key_entry_->setEchoMode(QLineEdit::Password);
  key_entry_->setFont(theme::FONT_LABEL.qfont());
  key_entry_->setFixedHeight(28);
  show_ = button(QStringLiteral("Show"), ButtonKind::Plain, content);
  show_->setFixedWidth(60);
  test_ = button(QStringLiteral("Test"), ButtonKind::Plain, content);
  test_->setFixedWidth(60);
  key_row->addWidget(key_entry_, 1);
  key_row->addWidget(show_);
  key_row->addWidget(test_);
  page->addLayout(key_row);
  if (environment_key_) {
    // The environment's key is not the user's to edit here: showing it empty and read-only
    // keeps a save from ever replacing it, or storing it.
    key_entry_->setReadOnly(true);
    key_entry_->setPlaceholderText(QStringLiteral("Using GROQ_API_KEY"));
    // The entry stays empty in this case, so there is nothing to reveal.
    show_->setEnabled(false);
  } else {
    key_entry_->setText(QString::fromStdString(config.groq_api_key));
    // editingFinished comes with Enter and with the loss of focus, not with each keystroke, so a
    // half-typed key is not saved. With an environment key this connection is not made, and
    // nothing on this page then writes the key field.
    connect(key_entry_, &QLineEdit::editingFinished, this, [this] {
      const std::string key = key_entry_->text().trimmed().toStdString();
      // The signal also comes when the user merely passes through the entry; the comparison avoids
      // a save that would change nothing.
      if (key != host_.config().groq_api_key) host_.save([key](Config& c) { c.groq_api_key = key; });
    });
  }
  connect(show_, &QPushButton::clicked, this, &CleanupTab::_toggle_shown);
  connect(test_, &QPushButton::clicked, this, &CleanupTab::_test_key);
  key_location_ = note(location_text(environment_key_, options_.key_in_keyring), content);
  page->addWidget(key_location_);
  page->addWidget(note(QStringLiteral("Get a free key at %1").arg(QLatin1String(CONSOLE_ADDRESS)), content));

  page->addWidget(heading(QStringLiteral("Translate To"), content));
  target_ = new OptionMenu({}, content);
  target_->setFont(theme::FONT_LABEL.qfont());
  target_->addItem(OFF);
  for (const LanguageChoice& choice : LANGUAGE_CHOICES) {
    // Choices without a language code are left out, as they name no language to translate into.
    if (choice.code) target_->addItem(QString::fromLatin1(choice.name));
  }
  const QString stored = QString::fromStdString(config.translate_target_language);
  // findText gives -1 for a name the menu does not have, which becomes 0, the "Off" entry. The
  // stored value is left alone until the user picks something.
  target_->setCurrentIndex(std::max(0, target_->findText(stored)));
  page->addWidget(target_);
  // activated is sent only for a choice by the user, so neither filling the menu nor setting the
  // index above could cause a save.
  connect(target_, &QComboBox::activated, this, [this] {
    const QString chosen = target_->currentText();
    const std::string language = chosen == OFF ? std::string() : chosen.toStdString();
    // "Off" is stored as an empty string; otherwise the language's displayed name is stored, which
    // is what findText looks for the next time.
    host_.save([language](Config& c) { c.translate_target_language = language; });
  });
  page->addWidget(note(QStringLiteral("Uses this Groq key to clean up and translate transcripts\n"
                                      "into the selected language in a single request."),
                       content));
  page->addStretch(1);
}

CleanupTab::~CleanupTab() = default;

void CleanupTab::_toggle_shown() {
  // The entry's echo mode is the only record of whether the key is shown; the button names what
  // the next click will do.
  const bool shown = key_entry_->echoMode() == QLineEdit::Normal;
  key_entry_->setEchoMode(shown ? QLineEdit::Password : QLineEdit::Normal);
  show_->setText(shown ? QStringLiteral("Show") : QStringLiteral("Hide"));
}

void CleanupTab::_test_key() {
  // The entry's text, not the saved key: a key just typed is checked before the entry loses
  // the focus.
  const std::string key =
      environment_key_ ? config::environment_key().value_or("") : key_entry_->text().trimmed().toStdString();
  // An entry of blanks alone counts as empty too, since the text was trimmed; no request is made
  // then.
  if (key.empty()) {
    _tell(QMessageBox::Warning, QStringLiteral("Enter a Groq API key first."));
    return;
  }
  const auto timeout = options_.key_check_timeout;
  // Key and timeout are copied into the worker, so it reads neither the entry nor the options
  // while the user goes on working.
  workers_.start("groq-key-check", [this, key, timeout](std::stop_token stop) {
    const cleaner::KeyCheck check = cleaner::check_key(key, timeout);
    report_to(this, stop, [this, check, timeout] {
      if (check.outcome == Outcome::Valid) _tell(QMessageBox::Information, QStringLiteral("API key is valid!"));
      else _tell(QMessageBox::Critical, QStringLiteral("Test failed: ") + failure_reason(check, timeout));
    });
  });
}

void CleanupTab::_tell(QMessageBox::Icon icon, const QString& text) {
  // The box is created on the heap because open() returns at once; a local one would be destroyed
  // before the user could read it. WA_DeleteOnClose frees it afterwards.
  auto* box = new QMessageBox(icon, KEY_TITLE, text, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace talvix::ui
