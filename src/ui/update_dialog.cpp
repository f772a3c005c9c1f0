#include "ui/update_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/version.h"
#include "ui/settings/tab_widgets.h"
#include "ui/theme.h"
#include "ui/web_address.h"

namespace talvix::ui {
namespace {

using namespace tab_widgets;

constexpr const char* CRITICAL_RED = "#ef4444";
constexpr int NOTES_WRAP_W = 320;

QLabel* small_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(theme::FONT_SMALL.qfont());
  return label;
}

}  // namespace

UpdateDialog::UpdateDialog(const updater::UpdateInfo& info, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), info_(info) {
  setObjectName(QStringLiteral("updateDialog"));
  setWindowTitle(QStringLiteral("Update Available"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(WIDTH, HEIGHT);
  setStyleSheet(QStringLiteral("#updateDialog { background: %1; }"
                               "#updateFrame { background: %1; border: 1px solid %2; }"
                               "#updateTitleBar { background: %3; }"
                               "#updateNotes { background: %3; border-radius: 6px; padding: 8px; color: %4; }"
                               "#updateDialog QLabel#note { color: %5; }"
                               "#updateDialog QPushButton { border-radius: 6px; padding: 4px 8px; }"
                               "#updateDialog QPushButton#accent { background: %6; color: %7; }"
                               "#updateDialog QPushButton#accent:disabled { background: %3; color: %5; }"
                               "#updateDialog QPushButton#plain { background: %3; color: %5; border: 1px solid %2; }"
                               "#updateDialog QPushButton#close { background: transparent; color: %5; border-radius: 0px; }"
                               "#updateDialog QPushButton#close:hover { background: %2; }")
                    .arg(QString::fromStdString(theme::BG()), QString::fromStdString(theme::BORDER()),
                         QString::fromStdString(theme::SURFACE()), QString::fromStdString(theme::TEXT_PRIMARY()),
                         QString::fromStdString(theme::TEXT_SECONDARY()), QString::fromStdString(theme::ACCENT()),
                         QString::fromStdString(theme::ON_ACCENT())));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(2, 2, 2, 2);
  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("updateFrame"));
  outer->addWidget(frame);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(1, 1, 1, 12);
  layout->setSpacing(8);

  auto* title_bar = new QWidget(frame);
  title_bar->setObjectName(QStringLiteral("updateTitleBar"));
  title_bar->setAttribute(Qt::WA_StyledBackground);
  title_bar->setFixedHeight(34);
  auto* title_row = new QHBoxLayout(title_bar);
  title_row->setContentsMargins(10, 0, 0, 0);
  auto* title = small_label(QStringLiteral("Update Available"), title_bar);
  title->setObjectName(QStringLiteral("note"));
  close_ = new QPushButton(QStringLiteral("\u2715"), title_bar);
  close_->setObjectName(QStringLiteral("close"));
  close_->setFixedSize(34, 34);
  close_->setCursor(Qt::PointingHandCursor);
  title_row->addWidget(title, 1);
  title_row->addWidget(close_);
  layout->addWidget(title_bar);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);

  step_ = new QLabel(QStringLiteral("v%1  \u2192  v%2")
                         .arg(QString::fromUtf8(VERSION), QString::fromStdString(info_.latest_version)),
                     frame);
  step_->setFont(QFont(QString::fromLatin1(theme::FONT_FAMILY), 14, QFont::Bold));
  step_->setAlignment(Qt::AlignCenter);
  set_text_color(step_, theme::ACCENT().c_str());
  layout->addWidget(step_);

  badge_ = small_label(info_.is_critical ? QStringLiteral("\u26a0  Critical Update") : QStringLiteral("What's new"), frame);
  badge_->setAlignment(Qt::AlignCenter);
  set_text_color(badge_, info_.is_critical ? CRITICAL_RED : theme::TEXT_SECONDARY().c_str());
  layout->addWidget(badge_);

  const QString notes = QString::fromStdString(info_.release_notes).trimmed();
  notes_ = small_label(notes.isEmpty() ? QStringLiteral("No release notes provided.") : notes, frame);
  notes_->setObjectName(QStringLiteral("updateNotes"));
  notes_->setAttribute(Qt::WA_StyledBackground);
  notes_->setWordWrap(true);
  notes_->setMaximumWidth(NOTES_WRAP_W + 16);
  notes_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  notes_->setTextFormat(Qt::PlainText);
  // Long notes are cut at the bottom: the dialog keeps its size and does not scroll.
  notes_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  auto* notes_row = new QHBoxLayout;
  notes_row->setContentsMargins(16, 0, 16, 0);
  notes_row->addWidget(notes_);
  layout->addLayout(notes_row, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  not_now_ = button(QStringLiteral("Not Now"), ButtonKind::Plain, frame);
  not_now_->setFixedWidth(110);
  download_ = button(QStringLiteral("Download Update"), ButtonKind::Accent, frame);
  download_->setFixedWidth(140);
  // The updater refuses such a manifest already; a dialog built from elsewhere refuses too.
  download_->setEnabled(updater::_is_valid_download_url(info_.download_url));
  buttons->addWidget(not_now_);
  buttons->addWidget(download_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(not_now_, &QPushButton::clicked, this, &QDialog::reject);
  connect(download_, &QPushButton::clicked, this, [this] {
    // Whether a browser came up is not known here; the address was handed over.
    open_web_address(info_.download_url);
    emit download_started();
    accept();
  });
}

void UpdateDialog::showEvent(QShowEvent* event) {
  // Centred over the window it belongs to.
  if (const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr) {
    const QRect over = owner->frameGeometry();
    move(over.x() + (over.width() - WIDTH) / 2, over.y() + (over.height() - HEIGHT) / 2);
  }
  QDialog::showEvent(event);
  activateWindow();
}

}  // namespace talvix::ui
