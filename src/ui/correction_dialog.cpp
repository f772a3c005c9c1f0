/*
 * Builds a fixed-size form of two text fields and two buttons, and hands the trimmed pair of words
 * to a callback once both are filled. The Save button and Enter in the second field both end in
 * _save, while Cancel closes through reject and calls nothing back. Focus starts in the first
 * field, or in the second when the first arrives prefilled.
 */
#include "ui/correction_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/theme.h"

namespace talvix::ui {
namespace {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 210;
constexpr int SIDE = 16;
constexpr int FIELD_W = WIDTH - 2 * SIDE;  // 288
constexpr int BUTTON_W = 80;
constexpr int LABEL_H = 22;
constexpr int CONTROL_H = 32;  // fields and buttons

// The colours are read from the theme at each call, so a dialog keeps those in force when it was
// built. The arguments fill %1 to %7 by position. %4 serves as border, selection and hover
// background, which is why hovered buttons switch their text to %7, the colour meant for that
// background.
QString style_sheet() {
  using namespace theme;
  return QStringLiteral(
             "QDialog { background: %1; }"
             "QLabel { color: %2; }"
             "QLineEdit { background: %3; color: %2; border: 1px solid %4; border-radius: 6px; padding: 4px 6px;"
             " selection-background-color: %4; }"
             "QPushButton { border: none; border-radius: 6px; }"
             "QPushButton#save { background: %5; color: %6; }"
             "QPushButton#cancel { background: %3; color: %2; }"
             "QPushButton#save:hover, QPushButton#cancel:hover { background: %4; color: %7; }")
      .arg(QString::fromStdString(BG()), QString::fromStdString(TEXT_PRIMARY()), QString::fromStdString(SURFACE()),
           QString::fromStdString(BORDER()), QString::fromStdString(ACCENT()), QString::fromStdString(ON_ACCENT()),
           QString::fromStdString(ON_BORDER()));
}

QLabel* field_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(theme::FONT_LABEL.qfont());
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setFixedHeight(LABEL_H);
  return label;
}

QLineEdit* field(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setFont(theme::FONT_LABEL.qfont());
  edit->setFixedSize(FIELD_W, CONTROL_H);
  return edit;
}

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
  auto* push = new QPushButton(text, parent);
  push->setObjectName(QString::fromLatin1(name));
  push->setFont(theme::FONT_LABEL.qfont());
  push->setFixedSize(BUTTON_W, CONTROL_H);
  push->setCursor(Qt::PointingHandCursor);
  // Enter belongs to the fields: it moves on or saves, never presses a button by itself.
  push->setAutoDefault(false);
  push->setDefault(false);
  return push;
}

}  // namespace

CorrectionDialog::CorrectionDialog(QWidget* parent, SaveFn on_save, const QString& prefill_wrong)
    : QDialog(parent), on_save_(std::move(on_save)) {
  setWindowTitle(QStringLiteral("Add Word Correction"));
  setWindowModality(Qt::ApplicationModal);
  // Closing deletes the object, so it has to be created with new and not used after it has closed.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(WIDTH, HEIGHT);
  setStyleSheet(style_sheet());

  wrong_ = field(this);
  wrong_->setText(prefill_wrong);
  right_ = field(this);
  save_ = button(QStringLiteral("Save"), "save", this);
  cancel_ = button(QStringLiteral("Cancel"), "cancel", this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(SIDE, 0, SIDE, 0);
  layout->setSpacing(0);
  layout->addSpacing(8);
  layout->addWidget(field_label(QStringLiteral("Incorrect word:"), this));
  layout->addSpacing(4);
  layout->addWidget(wrong_);
  layout->addSpacing(8);
  layout->addSpacing(8);
  layout->addWidget(field_label(QStringLiteral("Correct spelling:"), this));
  layout->addSpacing(4);
  layout->addWidget(right_);
  layout->addSpacing(12);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addWidget(save_);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  // The rows above add up to 184 of the 210 pixels; this stretch takes the remaining 26, so that
  // they are not spread between the rows.
  layout->addStretch(1);

  connect(wrong_, &QLineEdit::returnPressed, right_, [this] { right_->setFocus(); });
  connect(right_, &QLineEdit::returnPressed, this, &CorrectionDialog::_save);
  connect(save_, &QPushButton::clicked, this, &CorrectionDialog::_save);
  connect(cancel_, &QPushButton::clicked, this, &CorrectionDialog::reject);

  (prefill_wrong.isEmpty() ? wrong_ : right_)->setFocus();
}

void CorrectionDialog::_save() {
  const QString wrong = wrong_->text().trimmed();
  const QString right = right_->text().trimmed();
  // A refused save leaves the dialog open with the text as typed.
  if (wrong.isEmpty() || right.isEmpty()) return;
  // The callback runs while the dialog still exists and before it closes; an empty callback is
  // skipped, since calling one would throw.
  if (on_save_) on_save_(wrong.toStdString(), right.toStdString());
  accept();
}

}  // namespace talvix::ui
