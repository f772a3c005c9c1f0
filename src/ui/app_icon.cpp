#include "ui/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace talvix::ui {
namespace {

constexpr const char* MARK_FILL = "#a855f7";  // the default accent, whatever the user picked

}  // namespace

// Drawn on a 64-unit grid, the same as assets/talvix.svg.
QImage app_mark(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 64.0, size / 64.0);

  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(MARK_FILL));
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);

  painter.setBrush(Qt::white);
  painter.drawRoundedRect(QRectF(25, 12, 14, 26), 7, 7);  // capsule
  QPen stroke(Qt::white, 4, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(stroke);
  painter.setBrush(Qt::NoBrush);
  QPainterPath cradle;
  cradle.moveTo(18, 30);
  cradle.cubicTo(18, 48, 46, 48, 46, 30);
  painter.drawPath(cradle);
  painter.drawLine(QPointF(32, 44), QPointF(32, 52));  // stand
  painter.drawLine(QPointF(25, 52), QPointF(39, 52));  // foot
  return image;
}

QIcon app_icon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(app_mark(size)));
  return icon;
}

}  // namespace talvix::ui
