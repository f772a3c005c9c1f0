// The Linux hotkey listener against Xvfb, with keys pressed by xdotool.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QStandardPaths>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/x11/platform.h"
#include "x11_support.h"

// Last: Xlib defines names (Bool, Status) that Qt and GoogleTest use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace talvix::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using talvix::testing::run_on_worker;
using talvix::testing::ScopedEnv;
using talvix::testing::settle;
using talvix::testing::TempDir;
using talvix::testing::TextTarget;
using talvix::testing::wait_until;
using talvix::testing::xdotool;

struct Counts {
  std::atomic<int> presses{0};
  std::atomic<int> releases{0};
};

std::unique_ptr<LinuxHotkeyListener> started_listener(const std::string& mode, const std::string& hotkey, Counts& counts,
                                                      bool with_release = true) {
  auto listener = std::make_unique<LinuxHotkeyListener>(mode);
  HotkeyListener::Callback on_release;
  if (with_release) on_release = [&counts] { ++counts.releases; };
  listener->register_hotkey(hotkey, [&counts] { ++counts.presses; }, on_release);
  listener->start();
  return listener;
}

// Holding keys for 1.2 s lets the server auto-repeat the last one pressed.
struct Scenario {
  const char* name;
  const char* hotkey;
  QString keys;  // xdotool commands
  int presses;
  int releases;
  QString cleanup = {};  // keys still held when the counts are checked
};

void run_scenarios(const std::string& mode, std::initializer_list<Scenario> scenarios) {
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    Counts counts;
    auto listener = started_listener(mode, s.hotkey, counts);
    ASSERT_TRUE(xdotool(s.keys.split(' ')));
    wait_until([&] { return counts.presses >= s.presses && counts.releases >= s.releases; });
    settle();
    EXPECT_EQ(counts.presses, s.presses);
    EXPECT_EQ(counts.releases, s.releases);
    if (!s.cleanup.isEmpty()) {
      ASSERT_TRUE(xdotool(s.cleanup.split(' ')));
    }
    listener->stop();
  }
}

TEST(X11HotkeyListenerTest, ToggleFiresOncePerPressOfTheWholeCombination) {
  run_scenarios("toggle", {
      {"press", "ctrl+shift+space", "key ctrl+shift+space", 1, 0},
      {"twice", "ctrl+shift+space", "key ctrl+shift+space key ctrl+shift+space", 2, 0},
      {"held with auto-repeat", "ctrl+shift+space", "keydown ctrl+shift+space sleep 1.2 keyup ctrl+shift+space", 1, 0},
      {"right ctrl and left shift", "ctrl+shift+space", "key Control_R+Shift_L+space", 1, 0},
      {"extra key held", "ctrl+shift+space", "keydown a key ctrl+shift+space keyup a", 1, 0},
      {"only part of it", "ctrl+shift+space", "key ctrl+space key shift+space", 0, 0},
      {"a character that needs shift", "ctrl+!", "key ctrl+exclam", 1, 0},
      {"super as win", "win+f5", "key super+F5", 1, 0},
  });
}

TEST(X11HotkeyListenerTest, PushToTalkFiresOnHoldAndOnRelease) {
  run_scenarios("push_to_talk", {
      {"hold and release", "ctrl+shift+space", "keydown ctrl+shift+space keyup space keyup shift+ctrl", 1, 1},
      {"held with auto-repeat", "ctrl+shift+space", "keydown ctrl+shift+space sleep 1.2 keyup ctrl+shift+space", 1, 1},
      {"right ctrl and left shift", "ctrl+shift+space", "keydown Control_R+Shift_L+space keyup Shift_L", 1, 1,
       "keyup Control_R+space"},
      {"releasing another key ends nothing", "ctrl+shift+space", "keydown ctrl+shift+space keydown a keyup a", 1, 0,
       "keyup ctrl+shift+space"},
      {"space again while ctrl and shift are held", "ctrl+shift+space",
       "keydown ctrl+shift+space keyup space keydown space keyup space keyup shift+ctrl", 2, 2},
      {"named keys", "cmd+f5", "keydown super+F5 keyup F5 keyup super", 1, 1},
  });
}

TEST(X11HotkeyListenerTest, PushToTalkWithoutReleaseCallback) {
  Counts counts;
  auto listener = started_listener("push_to_talk", "ctrl+shift+space", counts, false);
  ASSERT_TRUE(xdotool({"keydown", "ctrl+shift+space", "keyup", "ctrl+shift+space"}));
  wait_until([&] { return counts.presses == 1; });
  settle();
  EXPECT_EQ(counts.presses, 1);
  EXPECT_EQ(counts.releases, 0);
}

TEST(X11HotkeyListenerTest, NothingFiresAfterStop) {
  for (const char* mode : {"toggle", "push_to_talk"}) {
    SCOPED_TRACE(mode);
    Counts counts;
    auto listener = started_listener(mode, "ctrl+shift+space", counts);
    listener->stop();
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
    settle();
    EXPECT_EQ(counts.presses, 0);
    EXPECT_EQ(counts.releases, 0);
    listener->stop();  // a second stop does nothing
  }
}

void inject(const std::string& text) {
  run_on_worker([&] { LinuxTextInjector().inject(text); });
}

// Our own injection reaches the hook like the user's keys: xdotool lets go of the modifiers the
// user holds while it types and presses them again afterwards; the paste chord presses Ctrl and
// Shift and lets them go. A hotkey the user holds all along (past the time the injector waits
// for it to be let go) must stay held.
TEST(X11HotkeyListenerTest, HotkeyHeldThroughOurOwnInjectionStaysHeld) {
  struct Case {
    const char* mode;
    const char* how;
    std::string text;
    int releases_once_let_go;
  };
  const Case cases[] = {
      {"push_to_talk", "typed by xdotool", "hello", 1},
      {"push_to_talk", "pasted", "hello\nworld", 1},
      {"toggle", "typed by xdotool", "hello", 0},
      {"toggle", "pasted", "hello\nworld", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ", " + c.how);
    TextTarget target;
    Counts counts;
    auto listener = started_listener(c.mode, "ctrl+shift+f5", counts);
    ASSERT_TRUE(xdotool({"keydown", "ctrl+shift+F5"}));
    ASSERT_TRUE(wait_until([&] { return counts.presses == 1; }));

    inject(c.text);
    EXPECT_EQ(target.wait_for_text(c.text), c.text);
    settle();
    EXPECT_EQ(counts.presses, 1);
    EXPECT_EQ(counts.releases, 0);

    ASSERT_TRUE(xdotool({"keyup", "ctrl+shift+F5"}));
    wait_until([&] { return counts.releases >= c.releases_once_let_go; });
    settle();
    EXPECT_EQ(counts.presses, 1);
    EXPECT_EQ(counts.releases, c.releases_once_let_go);
    listener->stop();
  }
}

// The stop press of a toggle hotkey is often still held when the text is ready. A key of the
// hotkey that types (the blank of Ctrl+Shift+Space, the K of Ctrl+Alt+K) would be lost or
// doubled in the text: the injector waits for the keys to be let go, and past its bound pastes
// instead of typing, with an Alt the user holds let go for the paste chord.
TEST(X11HotkeyListenerTest, TextWaitsForTheHotkeyToBeLetGoAndArrivesWhole) {
  struct Case {
    const char* hotkey;
    QString keys;  // as xdotool presses them
    std::chrono::milliseconds held;
  };
  const Case cases[] = {
      {"ctrl+shift+space", "ctrl+shift+space", 300ms},
      {"ctrl+alt+k", "ctrl+alt+k", 300ms},
      {"ctrl+shift+space", "ctrl+shift+space", 1500ms},
      {"ctrl+alt+k", "ctrl+alt+k", 1500ms},
  };
  const std::string text = "the weather tomorrow, okay";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hotkey) + " held " + std::to_string(c.held.count()) + " ms");
    TextTarget target;
    Counts counts;
    auto listener = started_listener("toggle", c.hotkey, counts);
    ASSERT_TRUE(xdotool({"keydown", c.keys}));
    ASSERT_TRUE(wait_until([&] { return counts.presses == 1; }));
    std::thread user([&] {
      std::this_thread::sleep_for(c.held);
      xdotool({"keyup", c.keys});
    });
    inject(text);
    user.join();
    EXPECT_EQ(target.wait_for_text(text), text);
    listener->stop();
  }
}

// What the user does with the hotkey while an injection runs still counts, once: a stand-in for
// xdotool presses or lets go of the keys as the user would while it types.
TEST(X11HotkeyListenerTest, HotkeyPressedOrLetGoDuringAnInjectionCountsOnce) {
  struct Case {
    const char* name;
    QString before;
    const char* during;
    int presses;
    int releases;
    QString after;
    int releases_after;
  };
  const Case cases[] = {
      {"let go", "keydown ctrl+shift+F5", "keyup ctrl+shift+F5", 1, 1, {}, 1},
      {"pressed", {}, "keydown ctrl+shift+F5", 1, 0, "keyup ctrl+shift+F5", 1},
  };
  const std::string real_xdotool = QStandardPaths::findExecutable("xdotool").toStdString();
  ASSERT_FALSE(real_xdotool.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    talvix::testing::write_text(dir.path() / "xdotool", "#!/bin/sh\nexec " + real_xdotool + " " + c.during + "\n");
    ::chmod((dir.path() / "xdotool").c_str(), 0755);
    Counts counts;
    auto listener = started_listener("push_to_talk", "ctrl+shift+f5", counts);
    if (!c.before.isEmpty()) {
      ASSERT_TRUE(xdotool(c.before.split(' ')));
      ASSERT_TRUE(wait_until([&] { return counts.presses == 1; }));
    }

    {
      ScopedEnv user_as_xdotool("PATH", dir.path().string());
      inject("hello");
    }
    wait_until([&] { return counts.presses >= c.presses && counts.releases >= c.releases; });
    settle();
    EXPECT_EQ(counts.presses, c.presses);
    EXPECT_EQ(counts.releases, c.releases);

    if (!c.after.isEmpty()) {
      ASSERT_TRUE(xdotool(c.after.split(' ')));
    }
    wait_until([&] { return counts.releases >= c.releases_after; });
    settle();
    EXPECT_EQ(counts.presses, c.presses);
    EXPECT_EQ(counts.releases, c.releases_after);
    listener->stop();
  }
}

// The focused application never receives the hotkey (a terminal takes Ctrl+Shift+Space for a
// NUL byte), not even its auto-repeated presses; once the listener stops, it does again.
TEST(X11HotkeyListenerTest, TheFocusedApplicationDoesNotReceiveTheHotkey) {
  for (const char* mode : {"toggle", "push_to_talk"}) {
    SCOPED_TRACE(mode);
    TextTarget target;
    Counts counts;
    auto listener = started_listener(mode, "ctrl+shift+space", counts);
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
    ASSERT_TRUE(xdotool({"keydown", "ctrl+shift+space", "sleep", "1.2", "keyup", "ctrl+shift+space"}));
    ASSERT_TRUE(wait_until([&] { return counts.presses == 2; }));
    settle();
    EXPECT_EQ(target.key_presses().find("Space"), std::string::npos) << target.key_presses();
    EXPECT_EQ(target.text(), "");
    listener->stop();
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
    EXPECT_TRUE(wait_until([&] { return target.key_presses().find("Ctrl+Shift+Space") != std::string::npos; }))
        << target.key_presses();
  }
}

// Presses keys (keysym, down) through XTest in one request batch: the server handles them one
// after the other before any client can answer the first.
void press_in_one_batch(std::initializer_list<std::pair<KeySym, bool>> keys) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  for (const auto& [keysym, down] : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), down, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

// The hotkey's press holds the keyboard until this program gives it back. Keys that come in
// that moment (typed while the hotkey's key is still down, as the paste of a dictation stopped
// with a held hotkey is) reach the focused application all the same, in their order.
TEST(X11HotkeyListenerTest, KeysRightBehindTheHotkeyReachTheFocusedApplication) {
  for (const char* mode : {"toggle", "push_to_talk"}) {
    SCOPED_TRACE(mode);
    TextTarget target;
    Counts counts;
    auto listener = started_listener(mode, "ctrl+shift+f5", counts);
    press_in_one_batch({{XK_Control_L, true}, {XK_Shift_L, true}, {XK_F5, true}, {XK_Shift_L, false}, {XK_Control_L, false},
                        {XK_h, true}, {XK_h, false}, {XK_i, true}, {XK_i, false}, {XK_F5, false}});
    EXPECT_EQ(target.wait_for_text("hi"), "hi");
    EXPECT_TRUE(wait_until([&] { return counts.presses == 1; }));
    listener->stop();
  }
}

TEST(X11HotkeyListenerTest, CharacterNoKeyTypesFailsToStart) {
  Counts counts;
  try {
    started_listener("toggle", "ctrl+§", counts);
    FAIL() << "started";
  } catch (const HotkeyError& e) {
    EXPECT_STREQ(e.what(), "hotkey 'ctrl+§' cannot be used: no key types '§' on this keyboard layout");
  }
}

TEST(X11HotkeyListenerTest, StartsOnlyOnce) {
  Counts counts;
  auto listener = started_listener("toggle", "ctrl+shift+space", counts);
  EXPECT_THROW(listener->start(), HotkeyError);
  ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
  EXPECT_TRUE(wait_until([&] { return counts.presses == 1; }));
}

}  // namespace
}  // namespace talvix::platform
