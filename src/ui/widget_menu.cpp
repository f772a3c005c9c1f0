/*
 * Shows a popup menu as a small window of flat buttons that never takes the keyboard focus. The
 * constructor turns the items into buttons and starts watching the application's events; popup()
 * then sizes, places and shows the window. Choosing an item or pressing the mouse elsewhere in the
 * program closes it, and closing deletes it. A menu therefore serves once, and a pointer kept to
 * it must notice the deletion, as a QPointer does.
 */
#include "ui/widget_menu.h"

#include <QApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/theme.h"

namespace talvix::ui {
namespace {

constexpr int MIN_WIDTH = 120;

// The colours are read when a menu is built, so a palette switch shows only in the next menu. The
// # selectors must match the object names set on the frames below.
QString style_sheet() {
  using namespace theme;
  return QStringLiteral(
             "QFrame#menu_frame { background: %1; border: 1px solid %2; }"
             "QFrame#menu_separator { background: %2; border: none; }"
             "QPushButton { background: %1; color: %3; border: none; text-align: left; padding: 4px 8px; }"
             "QPushButton:hover { background: %2; color: %4; }"
             "QPushButton:pressed { background: %2; color: %4; }")
      .arg(QString::fromStdString(SURFACE()), QString::fromStdString(BORDER()), QString::fromStdString(TEXT_PRIMARY()),
           QString::fromStdString(ON_BORDER()));
}

QWidget* separator(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(4, 2, 4, 2);
  auto* line = new QFrame(holder);
  line->setObjectName(QStringLiteral("menu_separator"));
  line->setFixedHeight(1);
  layout->addWidget(line);
  return holder;
}

}  // namespace

WidgetMenu::WidgetMenu(QWidget* owner, std::vector<Item> items, bool topmost)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                         Qt::X11BypassWindowManagerHint | (topmost ? Qt::WindowStaysOnTopHint : Qt::Widget)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setStyleSheet(style_sheet());

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("menu_frame"));
  outer->addWidget(frame);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(1, 5, 1, 5);  // the frame's line, then 4 px
  layout->setSpacing(0);

  for (Item& entry : items) {
    // Before each entry but the first: three items get two lines.
    if (!buttons_.empty()) layout->addWidget(separator(frame));
    auto* button = new QPushButton(entry.text, frame);
    button->setFlat(true);
    button->setFont(theme::FONT_LABEL.qfont());
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAttribute(Qt::WA_Hover);
    connect(button, &QPushButton::clicked, this, [this, action = std::move(entry.action)] {
      // Closing first takes the menu away before the action opens anything. The deletion is
      // deferred, so this lambda and its captured action outlive the call.
      close();
      if (action) action();
    });
    layout->addWidget(button);
    buttons_.push_back(button);
  }
  setMinimumWidth(MIN_WIDTH);
  qApp->installEventFilter(this);
}

WidgetMenu::~WidgetMenu() { qApp->removeEventFilter(this); }

void WidgetMenu::popup(QPoint global_pos) {
  // The limits below need the final width and height.
  adjustSize();
  QPoint place = global_pos;
  if (const QScreen* screen = QGuiApplication::screenAt(global_pos)) {
    const QRect area = screen->availableGeometry();
    // QRect::right() is the last pixel inside, hence the + 1. With an area from 0 to 1919 and a
    // menu 120 wide, a click at 1900 gives 1800. If the menu is larger than the area, its left
    // edge wins.
    place.setX(std::max(area.left(), std::min(place.x(), area.right() + 1 - width())));
    place.setY(std::max(area.top(), std::min(place.y(), area.bottom() + 1 - height())));
  }
  move(place);
  show();
}

QStringList WidgetMenu::item_texts() const {
  QStringList texts;
  for (const QPushButton* button : buttons_) texts << button->text();
  return texts;
}

// The first match in menu order, or null when no item has this text.
QPushButton* WidgetMenu::item(const QString& text) const {
  for (QPushButton* button : buttons_) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// Being installed on the application, this also sees events for objects that are not widgets, so
// the type is checked before the cast. Returning false lets the press that closes the menu still
// reach its target.
bool WidgetMenu::eventFilter(QObject* watched, QEvent* event) {
  const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
  if (press && isVisible() && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() != this) {
    close();
  }
  return false;
}

}  // namespace talvix::ui
