// The libei sender against an in-process EIS server (libeis) that offers a keyboard with the US
// layout, as a desktop hands one out through the RemoteDesktop portal.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "eis_server.h"
#include "platform/wayland/ei.h"

namespace talvix::platform {
namespace {

using testing::EisServer;

constexpr std::uint32_t KEY_LEFTSHIFT = 42;

TEST(EiKeyboardTest, TypesWhatTheLayoutHasAfterAShiftTap) {
  EisServer server;
  EiKeyboard keyboard(server.client_fd());
  const std::string text = "Hello, World! ~{1+1=2}\n\tok";
  keyboard.type(text);
  EXPECT_EQ(server.text(), text);
  const auto keys = server.keys();
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[0], std::make_pair(KEY_LEFTSHIFT, true));
  EXPECT_EQ(keys[1], std::make_pair(KEY_LEFTSHIFT, false));
}

TEST(EiKeyboardTest, TextWithACharacterOffTheLayoutIsNotTypedAtAll) {
  EisServer server;
  EiKeyboard keyboard(server.client_fd());
  EXPECT_THROW(keyboard.type("café"), NotOnLayout);
  keyboard.type("x");
  EXPECT_EQ(server.text(), "x");
}

TEST(EiKeyboardTest, AServerWithoutAKeyboardIsRefused) {
  EisServer server(false);
  EXPECT_THROW(EiKeyboard keyboard(server.client_fd()), std::runtime_error);
}

}  // namespace
}  // namespace talvix::platform
