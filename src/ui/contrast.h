#pragma once
// Legibility of text on a coloured fill, by the WCAG 2 definitions: relative luminance of an
// sRGB colour and the contrast ratio of two colours (1:1 to 21:1).

#include <QColor>

namespace talvix::ui::contrast {

// Small text needs at least this ratio to its background (WCAG 2, level AA).
inline constexpr double MIN_TEXT_RATIO = 4.5;

double relative_luminance(const QColor& color);
double ratio(const QColor& first, const QColor& second);

// White, or `dark` when that stands out more from `fill`.
QColor label_on(const QColor& fill, const QColor& dark);

}  // namespace talvix::ui::contrast
