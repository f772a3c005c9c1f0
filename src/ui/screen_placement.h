#pragma once
// Where a window may stand so that the user can see it: wholly inside the usable area of one
// screen. A place saved on another desktop (a screen since unplugged, a larger monitor, a
// different arrangement) must not leave the window out of reach.

#include <vector>

#include <QPoint>
#include <QRect>
#include <QSize>

namespace talvix::ui {

// The top-left corner for a window of `size` that wants to stand at `wanted`, given the usable
// areas of the screens (without panels and docks). A window wholly inside one area stays where
// it is. Otherwise it moves into the area it overlaps most, or, overlapping none, the nearest
// one, by as little as it can; a window larger than that area keeps to its top-left corner.
// Without screens the wanted place stands.
QPoint place_on_screens(QPoint wanted, QSize size, const std::vector<QRect>& areas);

}  // namespace talvix::ui
