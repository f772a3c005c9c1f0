/*
 * Applies the window manager's requests to a Qt widget and reads back its flags, then passes null
 * to see that nothing is thrown.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "platform/macos/platform.h"
#include "test_support.h"

namespace talvix::platform {
namespace {

using talvix::testing::LogCapture;

TEST(MacWindowManager, TopmostNonActivatingUtilityWindow) {
  QWidget widget(nullptr, Qt::FramelessWindowHint);
  widget.show();
  MacOSWindowManager manager;
  manager.apply_always_on_top(&widget);
  manager.apply_no_focus_steal(&widget);
  const Qt::WindowFlags flags = widget.windowFlags();
  // Compared under the mask because Qt::Tool shares bits with other window types, so testing its
  // bits alone would not single it out.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(flags.testFlags(Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::FramelessWindowHint));
  EXPECT_TRUE(widget.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(widget.isVisible());  // changing the flags hid it; it is shown again

  // Rounding the corners must change nothing here: same flags, no mask.
  manager.apply_rounded_corners(&widget, 12);
  EXPECT_EQ(widget.windowFlags(), flags);
  EXPECT_TRUE(widget.mask().isEmpty());
}

TEST(MacWindowManager, ARejectedRequestIsLoggedNotThrown) {
  const LogCapture log("talvix.platform.macos");
  MacOSWindowManager manager;
  EXPECT_NO_THROW(manager.apply_no_focus_steal(nullptr));
  EXPECT_EQ(log.count("[warning] apply_no_focus_steal failed: "), 1);
  EXPECT_NO_THROW(manager.apply_rounded_corners(nullptr, 12));
  // Unlike the focus request, this one accepts null without a log line.
  EXPECT_EQ(log.count("apply_rounded_corners"), 0);
}

}  // namespace
}  // namespace talvix::platform
