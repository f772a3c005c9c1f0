/*
 * Turns colours into linear light, weighs that into one luminance, and picks label colours by
 * comparing luminance ratios.
 */
#include "ui/contrast.h"

#include <algorithm>
#include <cmath>

namespace talvix::ui::contrast {
namespace {

double linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

}  // namespace

double relative_luminance(const QColor& color) {
  const QColor rgb = color.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double ratio(const QColor& first, const QColor& second) {
  const double a = relative_luminance(first), b = relative_luminance(second);
  // The order of the arguments does not matter. Black has luminance 0, so white against it gives
  // 1.05 / 0.05 = 21.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor label_on(const QColor& fill, const QColor& dark) {
  const QColor white(Qt::white);
  return ratio(white, fill) >= ratio(dark, fill) ? white : dark;
}

}  // namespace talvix::ui::contrast
