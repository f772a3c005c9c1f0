/*
 * Builds the page with the program's icon, version, web link and update button, and runs the
 * update check behind that button. A click shows a waiting text and starts a worker; the worker
 * makes the check and hands the result back through report_to, where it becomes either an update
 * dialog or a line in the status label. The status label is shared by the check and by the dialog,
 * which reports a started download there.
 */
#include "ui/settings/about_tab.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/base/build_settings.h"
#include "core/base/version.h"
#include "ui/app_icon.h"
#include "ui/settings/report_to.h"
#include "ui/settings/tab_widgets.h"
#include "ui/theme.h"
#include "ui/update_dialog.h"
#include "ui/web_address.h"

namespace talvix::ui {
namespace {

using namespace tab_widgets;

constexpr int ICON_SIZE = 120;

QLabel* centred(QLabel* label) {
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

AboutTab::AboutTab(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 16, 4, 4);
  layout->setSpacing(8);

  icon_ = new QLabel(this);
  icon_->setPixmap(app_icon().pixmap(ICON_SIZE, ICON_SIZE));
  icon_->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon_);

  auto* name = centred(new QLabel(QStringLiteral("Talvix"), this));
  name->setFont(QFont(QString::fromLatin1(theme::FONT_FAMILY), 16, QFont::Bold));
  layout->addWidget(name);

  version_ = centred(new QLabel(
      QStringLiteral("Version %1  (build %2)").arg(QString::fromUtf8(VERSION), QString::fromUtf8(BUILD)), this));
  version_->setObjectName(QStringLiteral("note"));
  version_->setFont(theme::FONT_SMALL.qfont());
  layout->addWidget(version_);

  const std::string site = build_settings::website();
  const QUrl site_url(QString::fromStdString(site));
  // A configured address that QUrl finds no host in, such as one without a scheme, is shown as it
  // is written; otherwise the button shows the host alone.
  website_ = new QPushButton(site_url.host().isEmpty() ? QString::fromStdString(site) : site_url.host(), this);
  website_->setObjectName(QStringLiteral("webLink"));
  website_->setCursor(Qt::PointingHandCursor);
  website_->setFlat(true);
  layout->addWidget(website_, 0, Qt::AlignHCenter);
  // The address is captured by value, because the constructor's local is gone by the time of a
  // click, and the full address is opened even where only the host is shown.
  connect(website_, &QPushButton::clicked, this, [site] { open_web_address(site); });

  status_ = centred(new QLabel(this));
  status_->setFont(theme::FONT_SMALL.qfont());
  layout->addWidget(status_);

  check_ = button(QStringLiteral("Check for Updates"), ButtonKind::Plain, this);
  check_->setFixedWidth(150);
  layout->addWidget(check_, 0, Qt::AlignHCenter);
  connect(check_, &QPushButton::clicked, this, &AboutTab::_check_for_update);
  layout->addStretch(1);
}

AboutTab::~AboutTab() = default;

void AboutTab::_set_status(const QString& text, const std::string& color) {
  status_->setText(text);
  set_text_color(status_, color.c_str());
}

void AboutTab::_check_for_update() {
  _set_status(QStringLiteral("Checking\u2026"), theme::TEXT_SECONDARY());
  workers_.start("update-check", [this](std::stop_token stop) {
    const updater::CheckResult result = updater::run_check(VERSION);
    // Qt widgets may be used only on the GUI thread, so the worker passes its result on through
    // report_to instead of setting the label itself.
    report_to(this, stop, [this, result] {
      if (result.update) {
        show_update_dialog(*result.update);
        // The dialog's own call has already set the status to the offered version, so the text for
        // a check without an update must not follow.
        return;
      }
      // Green only when the server said so: a failed check must not pass for good news.
      const bool up_to_date = result.outcome == updater::CheckOutcome::UpToDate;
      _set_status(_check_status_text(result.outcome), up_to_date ? theme::STATE_DONE : theme::TEXT_SECONDARY());
    });
  });
}

QString AboutTab::_check_status_text(updater::CheckOutcome outcome) {
  using updater::CheckOutcome;
  switch (outcome) {
    case CheckOutcome::UpToDate:
    case CheckOutcome::UpdateAvailable: return QStringLiteral("You're up to date.");
    case CheckOutcome::NoNetwork: return QStringLiteral("Could not check for updates (no network)");
    case CheckOutcome::ServerError: return QStringLiteral("Could not check for updates (the server reported an error)");
    case CheckOutcome::BadReply: return QStringLiteral("Could not check for updates (the server's reply was unreadable)");
    // Leaves the switch for the last return. There is no default case, so a compiler that warns
    // about unhandled enumerators can point here when an outcome is added.
    case CheckOutcome::Failed: break;
  }
  return QStringLiteral("Could not check for updates (the connection failed)");
}

UpdateDialog* AboutTab::show_update_dialog(const updater::UpdateInfo& info) {
  _set_status(QStringLiteral("v%1 available").arg(QString::fromStdString(info.latest_version)), theme::ACCENT());
  auto* dialog = new UpdateDialog(info, this);
  connect(dialog, &UpdateDialog::download_started, this,
          [this] { _set_status(QStringLiteral("Download started in browser."), theme::STATE_DONE); });
  // open() returns at once, so the caller gets a dialog that is still showing; the tab is its
  // parent and deletes it at the latest with itself.
  dialog->open();
  return dialog;
}

}  // namespace talvix::ui
