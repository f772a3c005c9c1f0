// The platform tests of a Wayland session: against a private headless sway, against a stand-in
// desktop portal on the private D-Bus session this program runs in (dbus-run-session), and
// against a private KWin with the KDE portal.
// No display of its own: the clients under test open their own connections.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  // The session bus holds incoming messages back until this thread's event loop first runs, as
  // it does at once in the program; the tests block this thread while portal answers arrive on
  // others, so it runs once here.
  QDBusConnection::sessionBus();
  QCoreApplication::processEvents();
  return RUN_ALL_TESTS();
}
