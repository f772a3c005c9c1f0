// The settings window on a desktop with a window manager: it opens beside the widget, above
// other windows, and its own title bar drags it, although it has no frame of the system's.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QWindow>

#include "core/records/config.h"
#include "core/text/dictionary.h"
#include "ui/settings/settings_window.h"
#include "screen_position.h"
#include "x11_support.h"

namespace talvix::ui {
namespace {

using ::testing::Contains;
using talvix::testing::atom_property;
using talvix::testing::screen_position;
using talvix::testing::settle;
using talvix::testing::wait_until;

TEST(SettingsWindowX11Test, OpensBesideTheWidgetOnTopAndItsTitleBarDragsIt) {
  QWidget widget(nullptr, Qt::FramelessWindowHint);
  widget.setFixedSize(280, 80);
  widget.move(200, 300);
  widget.show();
  ASSERT_TRUE(wait_until([&] { return screen_position(widget) == QPoint(200, 300); }));
  LiveConfig live;
  SharedCorrections corrections;
  SettingsWindow window(&widget, live, corrections, [&](const Config& config, const CorrectionMap&) {
    live.update([&](Config& c) { c = config; });
    return std::string();
  });
  window.open();
  ASSERT_TRUE(wait_until([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
  EXPECT_TRUE(wait_until([&] { return screen_position(window) == QPoint(492, 250); })) << screen_position(window).x();
  EXPECT_THAT(atom_property(window.winId(), "_NET_WM_STATE"), Contains("_NET_WM_STATE_ABOVE"));
  settle();

  const QPoint grab = screen_position(window) + QPoint(150, 17);  // the title bar's free part
  const QPoint drop = grab + QPoint(-120, 90);
  const auto point = [](QPoint at) { return QStringList{QString::number(at.x()), QString::number(at.y())}; };
  // The hand moves while the window keeps serving its events, as a user's would.
  QProcess hand;
  hand.start(QStringLiteral("xdotool"), QStringList{"mousemove"} + point(grab) +
                                            QStringList{"mousedown", "1", "sleep", "0.2", "mousemove"} +
                                            point((grab + drop) / 2) + QStringList{"sleep", "0.2", "mousemove"} +
                                            point(drop) + QStringList{"sleep", "0.2", "mouseup", "1"});
  ASSERT_TRUE(wait_until([&] { return hand.state() == QProcess::NotRunning; }));
  EXPECT_TRUE(wait_until([&] { return screen_position(window) == QPoint(372, 340); })) << screen_position(window).x()
                                                                                        << "," << screen_position(window).y();
}

}  // namespace
}  // namespace talvix::ui
