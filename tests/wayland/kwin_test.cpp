// Against Plasma's own desktop: a private KWin in its virtual backend, with the KDE desktop portal
// that D-Bus starts for it. Keys are pressed inside KWin as on a keyboard, so the hotkey goes the
// whole way a user's does (KWin, kglobalaccel, the portal's Activated and Deactivated, the
// listener), and typed text reaches a native Wayland Qt application through KWin.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <QDBusConnection>

#include "kwin_keyboard.h"
#include "kwin_session.h"
#include "other_programs_clipboard.h"
#include "platform/wayland/platform.h"
#include "platform/wayland/portal.h"
#include "platform/wayland/remote_desktop.h"
#include "test_support.h"
#include "x11_support.h"

namespace talvix::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::KwinKeyboard;
using testing::KwinSession;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TextTarget;
using testing::wait_until;

long long ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// QtDBus delivers nothing to any thread until this (the main) thread has served its events once:
// the waits serve them.
bool logged(const LogCapture& log, const std::string& line) {
  return wait_until([&] { return log.text().find(line) != std::string::npos; });
}

class KwinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      // A French keyboard: its keys type the accents of the typing test, and all of ASCII.
      kwin_ = std::make_unique<KwinSession>("fr");
      keys_ = std::make_unique<KwinKeyboard>();
    } catch (const std::exception& e) {
      skip_reason_ = e.what();
      return;
    }
    for (const char* interface : {"org.freedesktop.portal.GlobalShortcuts", "org.freedesktop.portal.RemoteDesktop"}) {
      if (portal_interface_version(QDBusConnection::sessionBus(), interface) == 0) {
        skip_reason_ = std::string("the desktop portal offers no ") + interface + " (no KDE portal started)";
        break;
      }
    }
  }
  static void TearDownTestSuite() {
    keys_.reset();
    kwin_.reset();
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << "no KWin with the KDE portal: " << skip_reason_;
  }

  static std::unique_ptr<KwinSession> kwin_;
  static std::unique_ptr<KwinKeyboard> keys_;
  static std::string skip_reason_;
  TempDir data_;
  ScopedEnv data_home_{"XDG_DATA_HOME", data_.path().string()};
  ScopedEnv qt_platform_{"QT_QPA_PLATFORM", "wayland"};
};

std::unique_ptr<KwinSession> KwinTest::kwin_;
std::unique_ptr<KwinKeyboard> KwinTest::keys_;
std::string KwinTest::skip_reason_;

TEST_F(KwinTest, AHeldShortcutDrivesToggleAndPushToTalk) {
  struct Case {
    const char* mode;
    int releases;
  };
  const Case cases[] = {{"toggle", 0}, {"push_to_talk", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    LogCapture log("talvix.platform.wayland");
    std::atomic<int> presses = 0;
    std::atomic<int> releases = 0;
    std::atomic<Clock::time_point> pressed_at;
    std::atomic<Clock::time_point> released_at;
    WaylandHotkeyListener listener(c.mode);
    listener.register_hotkey(
        "ctrl+shift+space",
        [&] {
          pressed_at = Clock::now();
          ++presses;
        },
        [&] {
          released_at = Clock::now();
          ++releases;
        });
    listener.start();
    ASSERT_TRUE(logged(log, "Hotkey: the desktop's GlobalShortcuts portal")) << log.text();

    keys_->press(KEY_LEFTCTRL);
    keys_->press(KEY_LEFTSHIFT);
    const Clock::time_point down = Clock::now();
    keys_->press(KEY_SPACE);
    EXPECT_TRUE(wait_until([&] { return presses == 1; })) << "no activation";
    std::this_thread::sleep_until(down + milliseconds(400));
    EXPECT_EQ(releases, 0) << "released while held";
    const Clock::time_point up = Clock::now();
    keys_->release(KEY_SPACE);
    keys_->release(KEY_LEFTSHIFT);
    keys_->release(KEY_LEFTCTRL);
    EXPECT_TRUE(wait_until([&] { return releases == c.releases; })) << "no deactivation";
    testing::settle();
    ASSERT_EQ(presses, 1);
    ASSERT_EQ(releases, c.releases);
    std::cout << "[ timing   ] " << c.mode << ": press to callback " << ms_between(down, pressed_at.load()) << " ms";
    if (c.releases) std::cout << ", release to callback " << ms_between(up, released_at.load()) << " ms";
    std::cout << std::endl;
  }
}

// Plasma 5.27 starts the keyboard session of an application outside a sandbox without asking (it
// shows a notification). The portal turns each keysym into a key of the layout and would leave out
// a character no key types, so such a text is pasted through the clipboard instead, and the
// user's clipboard comes back.
TEST_F(KwinTest, RemoteDesktopTypesOrPastesEveryTextIntoANativeWaylandField) {
  const std::pair<const char*, std::string> cases[] = {
      {"ASCII with capitals and punctuation", "Hello, World! 1+1=2 ~`|\\"},
      {"the layout's accents", "Déjà vu, où ça ? à 100 %"},
      {"a line break and a tab", "one\n\ttwo"},
      {"CJK and an emoji, off the layout", "漢字 ok 😀"},
  };
  testing::copy_elsewhere("the user's own");
  RemoteDesktopKeyboard keyboard;
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    TextTarget target;
    testing::run_on_worker([&, &text = text] { keyboard.type(text); });
    EXPECT_EQ(target.wait_for_text(text), text);
  }
  EXPECT_EQ(testing::paste_elsewhere(), "the user's own");
}

// A dictation's worth of text arrives whole, in order, and in good time.
TEST_F(KwinTest, RemoteDesktopTypesALongTextInOrder) {
  std::string text;
  while (text.size() < 100) text += "The quick brown fox, 1 2 3. ";
  text.resize(100);
  RemoteDesktopKeyboard keyboard;
  testing::run_on_worker([&] { keyboard.type("x"); });  // the session starts outside the timing
  TextTarget target;
  const Clock::time_point start = Clock::now();
  testing::run_on_worker([&] { keyboard.type(text); });
  const Clock::time_point typed = Clock::now();
  EXPECT_EQ(target.wait_for_text(text), text);
  std::cout << "[ timing   ] 100 characters typed in " << ms_between(start, typed) << " ms, shown after "
            << ms_between(start, Clock::now()) << " ms" << std::endl;
}

// The program's own injector on Plasma: the portal comes first.
TEST_F(KwinTest, TheInjectorTypesThroughThePortal) {
  LogCapture log("talvix.platform.wayland");
  TextTarget target;
  WaylandTextInjector injector;
  testing::run_on_worker([&] { injector.inject("via the injector"); });
  EXPECT_EQ(target.wait_for_text("via the injector"), "via the injector");
  EXPECT_NE(log.text().find("Typing through the RemoteDesktop portal"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace talvix::platform
