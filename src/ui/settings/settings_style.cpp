#include "ui/settings/settings_style.h"

#include "ui/theme.h"

namespace talvix::ui {

QString settings_style_sheet() {
  using namespace theme;
  // %1 BG, %2 SURFACE, %3 TEXT_PRIMARY, %4 TEXT_SECONDARY, %5 ACCENT, %6 BORDER, %7 TEXT_SECONDARY
  // faded, for text that cannot be clicked, %8 text on ACCENT, %9 text on BORDER
  QColor faded = qcolor(TEXT_SECONDARY());
  faded.setAlpha(90);
  return QStringLiteral(
             "#settingsWindow, #firstRunWizard { background: %1; }"
             "#settingsWindow QWidget, #firstRunWizard QWidget { color: %3; }"
             "#titleBar { background: %2; }"
             "QLabel#windowTitle, QLabel#note { color: %4; }"
             "QLabel#error { color: #ef4444; }"
             "QLabel#ok { color: #22c55e; }"
             "QScrollArea, QScrollArea > QWidget > QWidget, QStackedWidget, #tabPage { background: transparent; border: none; }"
             "QScrollBar:vertical { background: %1; width: 8px; margin: 0px; border: none; }"
             "QScrollBar::handle:vertical { background: %6; border-radius: 4px; min-height: 20px; }"
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
             "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"
             "QPushButton { border: none; border-radius: 8px; padding: 4px 10px; }"
             "QPushButton#tab { background: %2; color: %4; border: 1px solid %6; }"
             "QPushButton#tab:hover { background: %6; color: %9; }"
             "QPushButton#tab:checked { background: %5; color: %8; border: 1px solid %5; }"
             "QPushButton#accent { background: %5; color: %8; }"
             "QPushButton#accent:hover { background: %6; color: %9; }"
             "QPushButton#accent:disabled { background: %2; color: %4; }"
             "QPushButton#plain { background: %2; color: %3; border: 1px solid %6; }"
             "QPushButton#plain:hover { background: %6; color: %9; }"
             "QPushButton#plain:disabled { color: %4; }"
             "QPushButton#link { background: transparent; color: %4; text-decoration: underline; }"
             "QPushButton#link:hover { color: %3; }"
             "QPushButton#link:disabled { color: %7; text-decoration: none; }"
             "QPushButton#webLink { background: transparent; color: %5; border: none; }"
             "QPushButton#webLink:hover { text-decoration: underline; }"
             "QPushButton#close { background: transparent; color: %4; border-radius: 0px; }"
             "QPushButton#close:hover { background: %6; color: %9; }"
             "QPushButton#segment { background: %2; color: %4; border: 1px solid %6; border-radius: 0px; }"
             "QPushButton#segment[position=\"first\"] { border-top-left-radius: 8px; border-bottom-left-radius: 8px; }"
             "QPushButton#segment[position=\"last\"] { border-top-right-radius: 8px; border-bottom-right-radius: 8px; }"
             "QPushButton#segment:hover { background: %6; color: %9; }"
             "QPushButton#segment:checked { background: %5; color: %8; border-color: %5; }"
             "#ranges QPushButton#segment { background: %2; color: %3; border: none; border-radius: 4px; padding: 0px; }"
             "#ranges QPushButton#segment:hover { background: %6; color: %9; }"
             "#ranges QPushButton#segment:checked { background: %5; color: %8; }"
             "#settingsWindow QLabel[tone=\"accent\"] { color: %5; }"
             "#settingsWindow QLabel[tone=\"secondary\"] { color: %4; }"
             "QLabel[shaded=\"true\"] { background: %2; }"
             "QLineEdit { background: %2; color: %3; border: 1px solid %5; border-radius: 6px; padding: 4px 6px;"
             " selection-background-color: %5; selection-color: %8; }"
             "QLineEdit[plain=\"true\"] { border: 1px solid %6; }"
             "QLineEdit[echoMode=\"2\"] { lineedit-password-character: 42; }"
             "QComboBox { background: %2; color: %3; border: 1px solid %6; border-radius: 8px; padding: 3px 8px; }"
             "QComboBox:hover { border-color: %5; }"
             "QComboBox::drop-down { border: none; width: 22px; }"
             "QComboBox QAbstractItemView { background: %2; color: %3; border: 1px solid %6;"
             " selection-background-color: %5; selection-color: %8; outline: none; }"
             "QSlider::groove:horizontal { height: 6px; background: %2; border-radius: 3px; }"
             "QSlider::sub-page:horizontal { background: %5; border-radius: 3px; }"
             "QSlider::handle:horizontal { background: #ffffff; border: 2px solid %5; width: 12px; height: 12px;"
             " margin: -5px 0px; border-radius: 8px; }"
             "QProgressBar { background: %2; border: none; border-radius: 4px; height: 8px; color: transparent; }"
             "QProgressBar::chunk { background: %5; border-radius: 4px; }"
             "QRadioButton { color: %3; spacing: 8px; }"
             "QRadioButton::indicator { width: 12px; height: 12px; border-radius: 7px; border: 2px solid %6;"
             " background: %2; }"
             "QRadioButton::indicator:checked { border: 2px solid %5; background: %5; }"
             "#modelList { background: %2; border-radius: 6px; }"
             "QFrame#divider { background: %6; border: none; }"
             "#historyList, #dictionaryList { background: %2; border: none; border-radius: 6px; }")
      .arg(QString::fromStdString(BG()), QString::fromStdString(SURFACE()), QString::fromStdString(TEXT_PRIMARY()),
           QString::fromStdString(TEXT_SECONDARY()), QString::fromStdString(ACCENT()), QString::fromStdString(BORDER()),
           faded.name(QColor::HexArgb), QString::fromStdString(ON_ACCENT()), QString::fromStdString(ON_BORDER()));
}

}  // namespace talvix::ui
