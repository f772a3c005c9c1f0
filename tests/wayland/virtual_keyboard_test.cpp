// Typing through the virtual keyboard of a headless sway into a Qt application that runs as a
// native Wayland client.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/wayland/keymap.h"
#include "platform/wayland/platform.h"
#include "platform/wayland/virtual_keyboard.h"
#include "sway_session.h"
#include "x11_support.h"

namespace talvix::platform {
namespace {

using testing::ScopedEnv;
using testing::SwaySession;
using testing::TextTarget;

class SwayVirtualKeyboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      sway_ = std::make_unique<SwaySession>();
    } catch (const std::exception& e) {
      skip_reason_ = e.what();
    }
  }
  static void TearDownTestSuite() { sway_.reset(); }

  void SetUp() override {
    if (!sway_) GTEST_SKIP() << "no headless sway: " << skip_reason_;
  }

  static std::unique_ptr<SwaySession> sway_;
  static std::string skip_reason_;
  ScopedEnv qt_platform_{"QT_QPA_PLATFORM", "wayland"};
};

std::unique_ptr<SwaySession> SwayVirtualKeyboardTest::sway_;
std::string SwayVirtualKeyboardTest::skip_reason_;

// Three hundred CJK characters, more than one keymap holds.
std::string many_distinct_characters() {
  std::u32string text;
  for (char32_t c = U'\u4e00'; c < U'\u4e00' + 300; ++c) text += c;
  return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

TEST_F(SwayVirtualKeyboardTest, TypesEveryKindOfCharacterWithTheFirstIntact) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"ASCII with capitals and punctuation", "Hello, World! 1+1=2 ~`|\\"},
      {"accents", "Ça été naïve, Ñandú"},
      {"CJK", "漢字とかなのテスト"},
      {"an emoji", "ok 😀 done"},
      {"a line break and a tab", "one\n\ttwo"},
      {"more characters than one keymap holds", many_distinct_characters()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextTarget target;
    type_with_virtual_keyboard(c.text);
    EXPECT_EQ(target.wait_for_text(c.text), c.text);
  }
}

// Every dictation is a text of its own: the second and later ones arrive as whole as the first.
TEST_F(SwayVirtualKeyboardTest, ConsecutiveTextsAllArrive) {
  TextTarget target;
  std::string expected;
  for (const std::string text : {"first. ", "Second, é. ", "third 漢字"}) {
    type_with_virtual_keyboard(text);
    expected += text;
    EXPECT_EQ(target.wait_for_text(expected), expected);
  }
}

// The program's injector on a wlroots desktop: no RemoteDesktop portal, so the virtual keyboard.
TEST_F(SwayVirtualKeyboardTest, TheInjectorFallsBackFromThePortalToTheVirtualKeyboard) {
  const ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvix-test-bus");
  testing::LogCapture log("talvix.platform.wayland");
  TextTarget target;
  WaylandTextInjector injector;
  testing::run_on_worker([&] { injector.inject("via the injector ü"); });
  EXPECT_EQ(target.wait_for_text("via the injector ü"), "via the injector ü");
  EXPECT_NE(log.text().find("Typing through the compositor's virtual keyboard"), std::string::npos) << log.text();
}

TEST(VirtualKeyboardUnavailableTest, WithoutACompositorSaysSo) {
  const ScopedEnv display("WAYLAND_DISPLAY", "talvix-no-such-compositor");
  EXPECT_THROW(type_with_virtual_keyboard("x"), VirtualKeyboardUnavailable);
}

}  // namespace
}  // namespace talvix::platform
