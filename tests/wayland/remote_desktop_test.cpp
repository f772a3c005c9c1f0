// Typing through the RemoteDesktop portal: the keyboard session, its keysyms, and the consent
// remembered across runs.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "eis_server.h"
#include "fake_portal.h"
#include "platform/wayland/ei.h"
#include "platform/wayland/remote_desktop.h"
#include "test_support.h"

namespace talvix::platform {
namespace {

using testing::EisServer;
using testing::FakePortal;
using testing::FakePortalBehaviour;
using testing::ScopedEnv;
using testing::TempDir;

// The token file lands in a temporary data directory, so a consent saved by one test cannot reach
// another. data_ has to stay declared before data_home_, whose initializer reads its path.
class RemoteDesktopTest : public ::testing::Test {
 protected:
  TempDir data_;
  ScopedEnv data_home_{"XDG_DATA_HOME", data_.path().string()};
};

TEST_F(RemoteDesktopTest, TypesKeysymsAfterAModifierTapAndRemembersTheConsent) {
  {
    FakePortal portal({.restore_token = "first-consent"});
    RemoteDesktopKeyboard keyboard;
    keyboard.type("Hé漢\n");
    // Shift (0xffe1) is tapped first. Latin-1 characters are their own keysyms (é is 0xe9), others
    // are the code point plus 0x01000000 (U+6F22 gives 0x1006f22), and the line break becomes
    // Return (0xff0d).
    const std::vector<std::pair<int, unsigned>> expected = {
        {0xffe1, 1}, {0xffe1, 0}, {'H', 1}, {'H', 0}, {0xe9, 1}, {0xe9, 0}, {0x1006f22, 1}, {0x1006f22, 0}, {0xff0d, 1}, {0xff0d, 0}};
    EXPECT_EQ(portal.keysyms(), expected);
    const QVariantMap devices = portal.call("RemoteDesktop.SelectDevices").options;
    EXPECT_EQ(devices.value("types").toUInt(), 1u) << "keyboard only";
    EXPECT_EQ(devices.value("persist_mode").toUInt(), 2u);
    EXPECT_FALSE(devices.contains("restore_token"));
    EXPECT_EQ(testing::read_text(remote_desktop_token_path().toStdString()), "first-consent");

    keyboard.type("x");
    EXPECT_EQ(portal.calls().size(), 3u) << "one session for the whole run";
  }
  // The first portal and keyboard are gone by now, so "first-consent" can only come from the saved
  // file. The portal's new token must then replace it there.
  FakePortal next_run({.restore_token = "second-consent"});
  RemoteDesktopKeyboard keyboard;
  keyboard.type("y");
  EXPECT_EQ(next_run.call("RemoteDesktop.SelectDevices").options.value("restore_token").toString(), "first-consent");
  EXPECT_EQ(testing::read_text(remote_desktop_token_path().toStdString()), "second-consent");
}

TEST_F(RemoteDesktopTest, WhereThePortalOffersEisTheKeysGoThroughLibei) {
  EisServer server;
  // The lambda refers to the server, which is declared first and so outlives the portal.
  FakePortal portal({.eis_connection = [&server] { return server.client_fd(); }});
  RemoteDesktopKeyboard keyboard;
  keyboard.type("Hi there!");
  EXPECT_EQ(server.text(), "Hi there!");
  EXPECT_TRUE(portal.keysyms().empty()) << "keysyms after ConnectToEIS";
  EXPECT_THROW(keyboard.type("é"), NotOnLayout);
}

TEST_F(RemoteDesktopTest, DeclinedOrMissingPortalSaysWhich) {
  {
    // Response code 1 is the portal's answer for a request the user cancelled.
    FakePortal portal({.start_response = 1});
    RemoteDesktopKeyboard keyboard;
    EXPECT_THROW(keyboard.type("x"), RemoteDesktopRefused);
    EXPECT_TRUE(portal.keysyms().empty());
  }
  {
    FakePortal portal({.remote_desktop = false});
    RemoteDesktopKeyboard keyboard;
    EXPECT_THROW(keyboard.type("x"), RemoteDesktopUnavailable);
  }
  // With no FakePortal alive, this covers a missing portal, where the block above has one without
  // RemoteDesktop.
  RemoteDesktopKeyboard keyboard;
  EXPECT_THROW(keyboard.type("x"), RemoteDesktopUnavailable);
}

}  // namespace
}  // namespace talvix::platform
