/*
 * Checks where place_on_screens puts a window of a given size, using made-up screen areas, so no
 * real display matters. The cases cover windows inside, across, beyond and larger than the
 * screens, and the case of no known screen.
 */
#include "ui/screen_placement.h"

#include <gtest/gtest.h>

namespace talvix::ui {
namespace {

const QSize WIDGET(280, 80);
// Usable areas, panels taken off: one laptop screen; the laptop with a larger monitor to its
// right, a little lower; a monitor arranged above and left of the laptop (negative places).
const std::vector<QRect> LAPTOP{QRect(0, 0, 1366, 740)};
const std::vector<QRect> LAPTOP_AND_MONITOR{QRect(0, 0, 1366, 740), QRect(1366, 100, 1920, 1050)};
const std::vector<QRect> MONITOR_ABOVE_LEFT{QRect(0, 0, 1366, 740), QRect(-1920, -1080, 1920, 1050)};

TEST(ScreenPlacementTest, TheWindowEndsWhollyOnTheScreenItOverlapsMostOrTheNearest) {
  struct Case {
    const char* what;
    QPoint wanted;
    const std::vector<QRect>* screens;
    QPoint placed;
  };
  // The limits are the far edges less the 280 by 80 window: 1366 - 280 = 1086 and 740 - 80 = 660
  // on the laptop, 3286 - 280 = 3006 and 1150 - 80 = 1070 on the monitor. At x = 1200, 166 pixels
  // lie on the laptop and 114 on the monitor; at 1300 it is 66 against 214, so the monitor wins.
  const Case cases[] = {
      {"inside stays", {50, 50}, &LAPTOP, {50, 50}},
      {"on the second screen stays", {2000, 900}, &LAPTOP_AND_MONITOR, {2000, 900}},
      {"on a screen at negative places stays", {-900, -500}, &MONITOR_ABOVE_LEFT, {-900, -500}},
      {"far off, up and right: nearest corner", {5000, -3000}, &LAPTOP, {1086, 0}},
      {"far off with two screens: the monitor is nearer", {5000, -3000}, &LAPTOP_AND_MONITOR, {3006, 100}},
      {"past the right edge", {1300, 300}, &LAPTOP, {1086, 300}},
      {"past the bottom edge", {400, 700}, &LAPTOP, {400, 660}},
      {"left and above the only screen", {-200, -50}, &LAPTOP, {0, 0}},
      {"straddling two screens, mostly on the laptop", {1200, 300}, &LAPTOP_AND_MONITOR, {1086, 300}},
      {"straddling two screens, mostly on the monitor", {1300, 300}, &LAPTOP_AND_MONITOR, {1366, 300}},
      {"under the laptop: the laptop is nearer", {200, 1000}, &LAPTOP_AND_MONITOR, {200, 660}},
      {"below the monitor", {2500, 2000}, &LAPTOP_AND_MONITOR, {2500, 1070}},
      {"the monitor that was unplugged", {-900, -500}, &LAPTOP, {0, 0}},
      {"no screens known: left alone", {5000, -3000}, nullptr, {5000, -3000}},
  };
  const std::vector<QRect> none;
  for (const Case& c : cases) {
    const std::vector<QRect>& screens = c.screens ? *c.screens : none;
    const QPoint placed = place_on_screens(c.wanted, WIDGET, screens);
    EXPECT_EQ(placed, c.placed) << c.what << ": " << placed.x() << "," << placed.y();
    // Tests the rule itself, apart from the listed positions: the window must fit whole within one
    // area, not just within several together.
    if (c.screens) {
      bool whole = false;
      for (const QRect& area : screens) whole = whole || area.contains(QRect(placed, WIDGET));
      EXPECT_TRUE(whole) << c.what;
    }
  }
}

TEST(ScreenPlacementTest, AWindowLargerThanTheScreenKeepsToItsTopLeftCorner) {
  // Each axis is handled by itself: a width of 2000 forces x to 0, but a height of 100 fits at y =
  // 100 and stays there.
  EXPECT_EQ(place_on_screens({300, 300}, QSize(2000, 900), LAPTOP), QPoint(0, 0));
  EXPECT_EQ(place_on_screens({300, 100}, QSize(2000, 100), LAPTOP), QPoint(0, 100));
}

}  // namespace
}  // namespace talvix::ui
