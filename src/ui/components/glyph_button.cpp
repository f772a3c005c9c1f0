#include "ui/components/glyph_button.h"

#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPainterPath>

namespace talvix::ui {
namespace {

constexpr double HOVER_RADIUS = 4.0;

void draw_sun(QPainter& painter, QPointF centre) {
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(centre, 2.8, 2.8);
  for (int ray = 0; ray < 8; ++ray) {
    const double angle = ray * std::numbers::pi / 4;
    const QPointF direction(std::cos(angle), std::sin(angle));
    painter.drawLine(centre + direction * 4.8, centre + direction * 6.8);
  }
}

void draw_moon(QPainter& painter, QPointF centre, const QColor& colour) {
  QPainterPath disc;
  disc.addEllipse(centre, 5.5, 5.5);
  QPainterPath bite;
  bite.addEllipse(centre + QPointF(3.2, -2.4), 4.6, 4.6);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawPath(disc.subtracted(bite));
}

void draw_chevron(QPainter& painter, QPointF centre, bool down, const QColor& colour) {
  const double tip = down ? 2.5 : -2.5;
  const QPointF corners[] = {centre + QPointF(-4, -tip), centre + QPointF(4, -tip), centre + QPointF(0, tip)};
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawPolygon(corners, 3);
}

void draw_cross(QPainter& painter, QPointF centre) {
  const double arm = 3.5;
  painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
  painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
}

}  // namespace

QString glyph_text(GlyphButton::Glyph glyph) {
  switch (glyph) {
    case GlyphButton::Glyph::Sun: return QStringLiteral("\u2600");
    case GlyphButton::Glyph::Moon: return QStringLiteral("\U0001F319");
    case GlyphButton::Glyph::ChevronDown: return QStringLiteral("\u25BE");
    case GlyphButton::Glyph::ChevronUp: return QStringLiteral("\u25B4");
    case GlyphButton::Glyph::Cross: return QStringLiteral("\u00D7");
  }
  return {};
}

GlyphButton::GlyphButton(Glyph glyph, QSize size, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph), glyph_color_(Qt::white), hover_color_(Qt::gray) {
  setFixedSize(size);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  setText(glyph_text(glyph));
}

void GlyphButton::set_glyph(Glyph glyph) {
  glyph_ = glyph;
  setText(glyph_text(glyph));
  update();
}

void GlyphButton::set_colors(const QColor& glyph, const QColor& hover) {
  glyph_color_ = glyph;
  hover_color_ = hover;
  update();
}

void GlyphButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (underMouse() || isDown()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(hover_color_);
    painter.drawRoundedRect(QRectF(rect()), HOVER_RADIUS, HOVER_RADIUS);
  }
  QPen pen(glyph_color_, 1.4);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  const QPointF centre = QRectF(rect()).center();
  switch (glyph_) {
    case Glyph::Sun: draw_sun(painter, centre); break;
    case Glyph::Moon: draw_moon(painter, centre, glyph_color_); break;
    case Glyph::ChevronDown: draw_chevron(painter, centre, true, glyph_color_); break;
    case Glyph::ChevronUp: draw_chevron(painter, centre, false, glyph_color_); break;
    case Glyph::Cross: draw_cross(painter, centre); break;
  }
}

}  // namespace talvix::ui
