// The platform tests of a Wayland session: against a private headless sway, against a stand-in
// desktop portal on the private D-Bus session this program runs in (dbus-run-session), and
// against a private KWin with the KDE portal.
// No display of its own: the clients under test open their own connections.

#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
