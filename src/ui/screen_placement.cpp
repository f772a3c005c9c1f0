/*
 * Finds the place for a window: a wanted spot wholly inside one area is returned unchanged,
 * otherwise the areas are ranked by shared surface, or by distance when none is shared, and the
 * window is clamped into the winner.
 */
#include "ui/screen_placement.h"

#include <algorithm>
#include <limits>

namespace talvix::ui {
namespace {

long long overlap(const QRect& a, const QRect& b) {
  const QRect common = a.intersected(b);
  return common.isEmpty() ? 0 : static_cast<long long>(common.width()) * common.height();
}

// Squared gap between two rectangles that do not overlap (0 when they touch or overlap).
long long gap(const QRect& a, const QRect& b) {
  // right() is the last column inside a rectangle, so 1 is added to get its outer edge.
  const long long dx = std::max({0, b.left() - (a.right() + 1), a.left() - (b.right() + 1)});
  const long long dy = std::max({0, b.top() - (a.bottom() + 1), a.top() - (b.bottom() + 1)});
  return dx * dx + dy * dy;
}

int clamp_into(int start, int length, int area_start, int area_length) {
  // Start 1900, length 400 in an area from 0 to 1920 gives 1520; length 2500 gives -580, which the
  // outer max lifts to 0.
  return std::max(area_start, std::min(start, area_start + area_length - length));
}

}  // namespace

QPoint place_on_screens(QPoint wanted, QSize size, const std::vector<QRect>& areas) {
  const QRect window(wanted, size);
  const QRect* best = nullptr;
  long long best_overlap = 0;
  long long best_gap = std::numeric_limits<long long>::max();
  for (const QRect& area : areas) {
    if (area.isEmpty()) continue;
    if (area.contains(window)) return wanted;
    const long long shared = overlap(window, area);
    const long long distance = gap(window, area);
    // Distance counts only while no area has shared anything; on a tie the earlier area stays.
    if (shared > best_overlap || (best_overlap == 0 && shared == 0 && distance < best_gap)) {
      best = &area;
      best_overlap = shared;
      best_gap = distance;
    }
  }
  if (!best) return wanted;
  return {clamp_into(wanted.x(), size.width(), best->left(), best->width()),
          clamp_into(wanted.y(), size.height(), best->top(), best->height())};
}

}  // namespace talvix::ui
