// The Windows layer on a real (Wine) desktop: the hotkey through RegisterHotKey and the hook,
// from SendInput and from real key presses through the X server, typing and pasting into another
// program's edit control, and a window that a click does not activate.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dictation_spacing.h"
#include "platform/windows/desktop.h"
#include "platform/windows/hotkey_listener.h"
#include "platform/windows/text_injector.h"
#include "platform/windows/window.h"
#include "test_desktop.h"

namespace talvix::platform {
namespace {

using namespace testing;
using ::testing::ElementsAre;

const std::vector<std::pair<WORD, bool>> PRESS_DEFAULT_HOTKEY = {
    {VK_LCONTROL, true}, {VK_LSHIFT, true}, {VK_SPACE, true}, {VK_SPACE, false}, {VK_LSHIFT, false}, {VK_LCONTROL, false}};
// The same with an auto-repeated press of Space. MOD_NOREPEAT keeps RegisterHotKey from calling
// again on Windows, but Wine ignores that flag: only the hook's own filtering is checked with it.
const std::vector<std::pair<WORD, bool>> HOLD_DEFAULT_HOTKEY = {
    {VK_LCONTROL, true}, {VK_LSHIFT, true}, {VK_SPACE, true}, {VK_SPACE, true},
    {VK_SPACE, false},   {VK_LSHIFT, false}, {VK_LCONTROL, false}};

// The callbacks a listener made, in order, as "press" and "release".
struct Calls {
  std::mutex mutex;
  std::vector<std::string> names;
  void add(const char* name) {
    std::lock_guard lock(mutex);
    names.emplace_back(name);
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return names.size();
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return names;
  }
};

std::unique_ptr<WindowsHotkeyListener> start_listener(const std::string& mode, const std::string& hotkey, Calls& calls) {
  auto listener = std::make_unique<WindowsHotkeyListener>(mode);
  listener->register_hotkey(hotkey, [&calls] { calls.add("press"); }, [&calls] { calls.add("release"); });
  listener->start();
  return listener;
}

class WindowsDesktopTest : public ::testing::Test {
 protected:
  LogLines log;
  TargetWindow target;
};

TEST_F(WindowsDesktopTest, RegistersTheHotkeyCallsOncePerPressAndReleasesItAtStop) {
  for (std::size_t round = 1; round <= 2; ++round) {
    Calls calls;
    auto listener = start_listener("toggle", "ctrl+shift+space", calls);
    ASSERT_TRUE(wait_until([&] { return log.count("RegisterHotKey registered: ctrl+shift+space (mod=0x4006 vk=0x20)") == round; }))
        << log.all();
    send_user_keys(PRESS_DEFAULT_HOTKEY);
    send_user_keys(PRESS_DEFAULT_HOTKEY);
    ASSERT_TRUE(wait_until([&] { return calls.count() >= 2; })) << log.all();
    listener->stop();
    EXPECT_THAT(calls.all(), ElementsAre("press", "press"));
    EXPECT_EQ(log.count("RegisterHotKey unregistered"), round);
  }
  EXPECT_FALSE(log.contains("RegisterHotKey failed")) << "the first listener's stop() left the hotkey registered";
}

// stop() may come before the registration thread has registered anything.
TEST_F(WindowsDesktopTest, StopRightAfterStartLeavesNoHotkeyRegistered) {
  for (int i = 0; i < 5; ++i) {
    WindowsHotkeyListener listener("toggle");
    listener.register_hotkey("ctrl+shift+space", [] {});
    listener.start();
    listener.stop();
  }
  // The helper ends at once, without becoming ready, when it cannot register the combination.
  EXPECT_NO_THROW(HelperProcess(L"hold 0x4006 0x20"));
}

TEST_F(WindowsDesktopTest, FallsBackToTheHookWhenAnotherProgramHoldsTheHotkey) {
  const HelperProcess holder(L"hold 0x4006 0x20");
  Calls calls;
  auto listener = start_listener("toggle", "ctrl+shift+space", calls);
  ASSERT_TRUE(log.wait_for("RegisterHotKey failed (err=1409)")) << log.all();
  ASSERT_TRUE(log.wait_for("Toggle hotkey registered")) << log.all();
  send_user_keys(HOLD_DEFAULT_HOTKEY);
  send_user_keys(HOLD_DEFAULT_HOTKEY);
  ASSERT_TRUE(wait_until([&] { return calls.count() >= 2; })) << log.all();
  listener->stop();
  EXPECT_THAT(calls.all(), ElementsAre("press", "press"));
}

// Modifiers alone would fire within every shortcut that uses them, a bare letter whenever it is
// typed: neither is registered nor hooked.
TEST_F(WindowsDesktopTest, CombinationsThatTypingFiresAreRefused) {
  for (const char* mode : {"toggle", "push_to_talk"}) {
    for (const char* hotkey : {"ctrl+shift", "a"}) {
      SCOPED_TRACE(std::string(mode) + " " + hotkey);
      Calls calls;
      WindowsHotkeyListener listener(mode);
      listener.register_hotkey(hotkey, [&calls] { calls.add("press"); });
      try {
        listener.start();
        ADD_FAILURE() << "started";
      } catch (const HotkeyError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(std::string("hotkey '") + hotkey + "' cannot be used: "));
      }
    }
  }
  EXPECT_FALSE(log.contains("RegisterHotKey registered") || log.contains("RegisterHotKey failed"));
}

TEST_F(WindowsDesktopTest, PushToTalkLeavesOutTheKeysThisProgramSends) {
  Calls calls;
  auto listener = start_listener("push_to_talk", "ctrl+shift+space", calls);
  // Our own keys (a paste chord, typing) never complete or end the combination.
  win32::make_system_desktop()->send_keys({{VK_LCONTROL, 0, true}, {VK_LSHIFT, 0, true}, {VK_SPACE, 0, true},
                                           {VK_SPACE, 0, false}, {VK_LSHIFT, 0, false}, {VK_LCONTROL, 0, false}});
  send_user_keys({{VK_RCONTROL, true}, {VK_LSHIFT, true}, {VK_SPACE, true}});
  win32::make_system_desktop()->send_keys({{VK_LCONTROL, 0, false}, {0, L'x', true}, {0, L'x', false}});
  send_user_keys({{VK_SPACE, false}, {VK_LSHIFT, false}, {VK_RCONTROL, false}});
  ASSERT_TRUE(wait_until([&] { return calls.count() >= 2; })) << log.all();
  listener->stop();
  EXPECT_THAT(calls.all(), ElementsAre("press", "release"));
  EXPECT_FALSE(log.contains("RegisterHotKey registered") || log.contains("RegisterHotKey failed"));
}

TEST_F(WindowsDesktopTest, RealKeyPressesToggleAndHoldPushToTalk) {
  target.take_x_focus();
  {
    Calls calls;
    auto listener = start_listener("toggle", "ctrl+shift+space", calls);
    ASSERT_TRUE(log.wait_for("RegisterHotKey registered"));
    run_unix("/usr/bin/xdotool key ctrl+shift+space");
    ASSERT_TRUE(wait_until([&] { return calls.count() >= 1; })) << log.all();
  }
  Calls calls;
  auto listener = start_listener("push_to_talk", "ctrl+shift+space", calls);
  run_unix("/usr/bin/xdotool keydown ctrl+shift+space sleep 0.4 keyup ctrl+shift+space");
  ASSERT_TRUE(wait_until([&] { return calls.count() >= 2; })) << log.all();
  listener->stop();
  EXPECT_THAT(calls.all(), ElementsAre("press", "release"));
}

TEST_F(WindowsDesktopTest, TypesIntoAnotherProgramsEditControl) {
  WindowsTextInjector injector;
  // The field is emptied between the texts, which the injector cannot know: no blank between
  // the sentences.
  dictation_spacing().set_enabled(false);
  const std::pair<const char*, std::wstring> cases[] = {
      {"Hello, world 42!", L"Hello, world 42!"},
      {"Grüße, café, naïve", L"Gr\u00FC\u00DFe, caf\u00E9, na\u00EFve"},
      {"你好，世界", L"\u4F60\u597D\uFF0C\u4E16\u754C"},
      {"thumbs \xF0\x9F\x91\x8D up", L"thumbs \xD83D\xDC4D up"},
  };
  for (const auto& [text, expected] : cases) {
    target.clear();
    injector.inject(text);
    EXPECT_TRUE(wait_until([&] { return target.text() == expected; })) << text << " arrived as size " << target.text().size();
  }
  dictation_spacing().set_enabled(true);
}

TEST_F(WindowsDesktopTest, PastesALineBreakAndPutsTheUsersClipboardBack) {
  const auto desktop = win32::make_system_desktop();
  desktop->set_clipboard_text(L"the user's words");
  WindowsTextInjector().inject("line one\nline two");
  auto without_cr = [&] {
    std::wstring text = target.text();
    std::erase(text, L'\r');
    return text;
  };
  EXPECT_TRUE(wait_until([&] { return without_cr() == L"line one\nline two"; })) << without_cr().size();
  EXPECT_EQ(desktop->clipboard_text(), L"the user's words");
}

// A window like the floating widget, served by a thread of its own.
class WidgetWindow {
 public:
  WidgetWindow() {
    thread_ = std::thread([this] {
      thread_id_ = GetCurrentThreadId();
      window_ = CreateWindowExW(0, L"STATIC", L"widget", WS_POPUP | WS_BORDER, 600, 600, 200, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
      win32::apply_no_activate(window_);
      win32::reassert_topmost(window_);
      ShowWindow(window_, SW_SHOWNOACTIVATE);
      ready_ = true;
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
      DestroyWindow(window_);
    });
    wait_until([&] { return ready_.load(); });
  }
  ~WidgetWindow() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }

 private:
  std::atomic<bool> ready_{false};
  DWORD thread_id_ = 0;
  HWND window_ = nullptr;
  std::thread thread_;
};

TEST_F(WindowsDesktopTest, AClickOnTheNoActivateTopmostWindowLeavesTheFocusAlone) {
  WidgetWindow widget;
  const LONG style = GetWindowLongW(widget.window(), GWL_EXSTYLE);
  EXPECT_EQ(style & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST), WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
  EXPECT_TRUE(log.contains("WS_EX_NOACTIVATE applied to hwnd=0x"));
  ASSERT_EQ(GetForegroundWindow(), target.window());
  run_unix("/usr/bin/xdotool mousemove 700 650 click 1");
  // The click reached the widget, and the target kept the focus.
  ASSERT_TRUE(wait_until([] {
    POINT cursor;
    return GetCursorPos(&cursor) && cursor.x == 700 && cursor.y == 650;
  }));
  WindowsTextInjector().inject("still here");
  EXPECT_TRUE(wait_until([&] { return target.text() == L"still here"; }));
  EXPECT_EQ(GetForegroundWindow(), target.window());
}

// The correction dialog closes: the focus goes back to the window the user was typing in.
TEST_F(WindowsDesktopTest, TheFocusGoesBackToTheWindowADialogTookItFrom) {
  const HWND typing_in = GetForegroundWindow();
  ASSERT_EQ(typing_in, target.window());
  const HWND dialog = CreateWindowExW(0, L"STATIC", L"dialog", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 200, 100,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetForegroundWindow(dialog);
  ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == dialog; }));
  win32::give_focus_back(typing_in);
  EXPECT_TRUE(wait_until([&] { return GetForegroundWindow() == target.window(); }));
  DestroyWindow(dialog);
  WindowsTextInjector().inject("back");
  EXPECT_TRUE(wait_until([&] { return target.text() == L"back"; }));
  win32::give_focus_back(nullptr);  // a window that is gone: nothing happens
}

TEST_F(WindowsDesktopTest, RoundedCornersReplaceTheRegionWithTheSameOne) {
  WidgetWindow widget;
  RECT first{}, second{};
  win32::apply_round_region(widget.window(), 12);
  ASSERT_NE(GetWindowRgnBox(widget.window(), &first), ERROR);
  win32::apply_round_region(widget.window(), 12);
  ASSERT_NE(GetWindowRgnBox(widget.window(), &second), ERROR);
  EXPECT_TRUE(EqualRect(&first, &second));
  EXPECT_EQ(first.left, 2);
  EXPECT_EQ(first.top, 2);
  EXPECT_TRUE(log.contains("SetWindowRgn: 200x100 pad=2 radius=12 hwnd=0x")) << log.all();
}

}  // namespace
}  // namespace talvix::platform
