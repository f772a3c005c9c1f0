// The text injector's rules against a recording desktop: which method each foreground window
// gets, what reaches it, and what becomes of the user's clipboard. Wine's consoles and rights
// differ from Windows', so these rules are checked here and not on Wine's desktop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/hotkey_release.h"
#include "platform/windows/injection.h"
#include "platform/windows/text_injector.h"
#include "test_desktop.h"

namespace talvix::platform::win32 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A made-up handle. It is only compared and handed around, because RecordingDesktop answers each
// question about it and no real window stands behind it.
const HWND FOREGROUND = reinterpret_cast<HWND>(0x1234);

// Records what the injector does, in order, as short lines.
class RecordingDesktop final : public Desktop {
 public:
  // The defaults describe an ordinary window without higher rights, so a test that changes nothing
  // gets the typing method. Each test sets only what its rule depends on.
  std::wstring foreground_class = L"Notepad";
  bool has_foreground = true;
  TargetRights rights = TargetRights::NotHigher;
  // An empty optional stands for a clipboard that gives no text, which is different from one
  // holding an empty string.
  std::optional<std::wstring> clipboard = L"user's text";
  bool keys_fail = false;
  // Holds key batches, clipboard access, sleeps and held-key queries. Posted characters go to
  // `posted` alone, so an empty list does not mean that nothing reached the window.
  std::vector<std::string> calls;
  std::vector<KeyStroke> keys;
  std::wstring posted;
  HWND foreground = FOREGROUND;
  // What held_keys() answers at each call, the last answer from then on.
  std::vector<KeySet> held = {{}};

  HWND foreground_window() override { return has_foreground ? foreground : nullptr; }
  std::wstring class_name(HWND) override { return foreground_class; }
  TargetRights rights_of(HWND) override { return rights; }
  void post_char(HWND window, wchar_t unit) override {
    EXPECT_EQ(window, foreground);
    posted += unit;
  }
  void send_keys(const std::vector<KeyStroke>& strokes) override {
    // Recorded before the possible throw: a failed attempt still shows up in `calls`, while `keys`
    // stays without its strokes.
    calls.push_back("keys");
    if (keys_fail) throw std::runtime_error("SendInput took 0 of 4 key events");
    keys.insert(keys.end(), strokes.begin(), strokes.end());
  }
  std::optional<std::wstring> clipboard_text() override {
    calls.push_back("read clipboard");
    return clipboard;
  }
  void set_clipboard_text(const std::wstring& text) override {
    // Narrows each wide character to one char, so expected lines are only readable for ASCII text.
    calls.push_back("clipboard=" + std::string(text.begin(), text.end()));
    clipboard = text;
  }
  void sleep(std::chrono::milliseconds duration) override { calls.push_back("sleep " + std::to_string(duration.count())); }
  KeySet held_keys() override {
    calls.push_back("held keys");
    // Copied before the erase, which would destroy the element. The last answer is never erased,
    // so front() stays valid however often the injector asks.
    const KeySet answer = held.front();
    if (held.size() > 1) held.erase(held.begin());
    return answer;
  }

  // The characters the typed key strokes carry.
  std::wstring typed() const {
    std::wstring text;
    // Strokes of chord keys carry unit 0 and are skipped, and the release of a typed unit is
    // skipped too, so each unit counts once.
    for (const KeyStroke& stroke : keys)
      if (stroke.down && stroke.unit) text += stroke.unit;
    return text;
  }
};

struct Injection {
  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
  // Every call makes a new injector on the same desktop. Whatever has to carry over from one text
  // to the next must therefore outlive the injector object.
  void inject(const std::string& text) { WindowsTextInjector(desktop).inject(text); }
};

// A stroke names either a virtual key, with unit 0, or a UTF-16 unit, with virtual key 0. These
// four helpers spell out both kinds for the expected lists.
KeyStroke down(std::uint16_t vk) { return {vk, 0, true}; }
KeyStroke up(std::uint16_t vk) { return {vk, 0, false}; }
KeyStroke unit_down(wchar_t unit) { return {0, unit, true}; }
KeyStroke unit_up(wchar_t unit) { return {0, unit, false}; }

TEST(InjectionRulesTest, ChoosesTheMethodByWindowClassRightsAndText) {
  using enum InjectionMethod;
  struct Case {
    bool has_foreground;
    const wchar_t* window_class;
    TargetRights rights;
    const wchar_t* text;
    InjectionMethod method;
  };
  // Rights and a missing foreground window outrank the class: a console gets PostChars for "dir",
  // but LeaveOnClipboard once its rights are higher. Line breaks matter only for ordinary windows,
  // where "hello" is typed and "line\n" is pasted; a console keeps PostChars for "two\nlines".
  const Case cases[] = {
      {true, L"ConsoleWindowClass", TargetRights::NotHigher, L"dir", PostChars},
      {true, L"ConsoleWindowClass", TargetRights::NotHigher, L"two\nlines", PostChars},
      {true, L"CASCADIA_HOSTING_WINDOW_CLASS", TargetRights::NotHigher, L"ls", PasteCtrlShiftV},
      {true, L"mintty", TargetRights::NotHigher, L"ls", PasteShiftInsert},
      {true, L"Notepad", TargetRights::NotHigher, L"hello", Type},
      {true, L"Notepad", TargetRights::NotHigher, L"two\r\nlines", PasteCtrlV},
      {true, L"Notepad", TargetRights::NotHigher, L"line\n", PasteCtrlV},
      // Exact comparison: names that merely contain a known one are ordinary windows.
      {true, L"ConsoleWindowClassX", TargetRights::NotHigher, L"a", Type},
      {true, L"consolewindowclass", TargetRights::NotHigher, L"a", Type},
      {true, L"mintty2", TargetRights::NotHigher, L"a", Type},
      {true, L"", TargetRights::NotHigher, L"a", Type},
      // Input to a program with higher rights would be dropped without a word.
      {true, L"ConsoleWindowClass", TargetRights::Higher, L"dir", LeaveOnClipboard},
      {true, L"Notepad", TargetRights::Higher, L"hello", LeaveOnClipboard},
      {false, L"", TargetRights::NotHigher, L"hello", LeaveOnClipboard},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_injection(c.has_foreground, c.window_class, c.rights, c.text), c.method)
        << std::wstring(c.window_class).size() << " class chars, text size " << std::wstring(c.text).size();
  }
}

// The first argument is this program's level, the second the target's. Equal levels count as not
// higher. A target level of 0 means unknown and must give Higher, although a plain numeric
// comparison of 0 with 0x2000 would say the opposite.
TEST(InjectionRulesTest, ComparesIntegrityLevels) {
  constexpr std::uint32_t MEDIUM = 0x2000, HIGH = 0x3000, SYSTEM = 0x4000;
  EXPECT_EQ(compare_rights(MEDIUM, MEDIUM), TargetRights::NotHigher);
  EXPECT_EQ(compare_rights(HIGH, MEDIUM), TargetRights::NotHigher);
  EXPECT_EQ(compare_rights(MEDIUM, HIGH), TargetRights::Higher);
  EXPECT_EQ(compare_rights(HIGH, SYSTEM), TargetRights::Higher);
  EXPECT_EQ(compare_rights(MEDIUM, 0), TargetRights::Higher);  // its token refused us
}

TEST(InjectionRulesTest, KeyStrokesOfChordsAndTyping) {
  // Modifiers go down before the key and come up after it in reverse order; otherwise the target
  // would see a bare V or Insert, or a modifier would stay down. 0x11 is Ctrl, 0x10 Shift and 0x2D
  // Insert.
  EXPECT_THAT(paste_chord(InjectionMethod::PasteCtrlV), ElementsAre(down(0x11), down('V'), up('V'), up(0x11)));
  EXPECT_THAT(paste_chord(InjectionMethod::PasteCtrlShiftV),
              ElementsAre(down(0x11), down(0x10), down('V'), up('V'), up(0x10), up(0x11)));
  EXPECT_THAT(paste_chord(InjectionMethod::PasteShiftInsert), ElementsAre(down(0x10), down(0x2D), up(0x2D), up(0x10)));
  // U+1F600 does not fit in one 16-bit wchar_t and becomes the surrogates 0xD83D and 0xDE00. Each
  // unit gets its own press and release, so two characters make six strokes.
  EXPECT_THAT(typing_strokes(L"a\U0001F600"), ElementsAre(unit_down(L'a'), unit_up(L'a'), unit_down(0xD83D),
                                                          unit_up(0xD83D), unit_down(0xDE00), unit_up(0xDE00)));
  // A CR LF pair turns into one blank, not two, and a lone CR or LF into one as well. No line
  // break is left that the console would take for Enter.
  EXPECT_EQ(console_units(L"one\r\ntwo\nthree\rfour"), L"one two three four");
}

TEST(WindowsTextInjectorTest, ConsoleGetsPostedUnitsAndTheClipboardStaysUntouched) {
  Injection injection;
  injection.desktop->foreground_class = L"ConsoleWindowClass";
  // The UTF-8 input becomes seven UTF-16 units: four for "dir ", one for the two bytes C3 A9, and
  // a surrogate pair for the last four bytes.
  injection.inject("dir \xC3\xA9\xF0\x9F\x98\x80");  // "dir é😀"
  EXPECT_EQ(injection.desktop->posted, std::wstring(L"dir \u00E9") + L"\xD83D\xDE00");
  EXPECT_TRUE(injection.desktop->calls.empty());
}

TEST(WindowsTextInjectorTest, TypesOrdinaryWindowsWithoutTheClipboard) {
  Injection injection;
  injection.inject("Grüße 你好");
  EXPECT_EQ(injection.desktop->keys, typing_strokes(L"Gr\u00FC\u00DFe \u4F60\u597D"));
  // A single batch carries the whole text. No "held keys" line appears, since no hotkey is
  // published in this test.
  EXPECT_THAT(injection.desktop->calls, ElementsAre("keys"));
}

TEST(WindowsTextInjectorTest, PastesWithTheWindowsChordAndPutsTheUsersTextBack) {
  struct Case {
    const wchar_t* window_class;
    const char* text;
    InjectionMethod chord;
  };
  const Case cases[] = {
      {L"mintty", "ls", InjectionMethod::PasteShiftInsert},
      {L"CASCADIA_HOSTING_WINDOW_CLASS", "ls", InjectionMethod::PasteCtrlShiftV},
      {L"Notepad", "two\nlines", InjectionMethod::PasteCtrlV},
  };
  for (const auto& c : cases) {
    Injection injection;
    injection.desktop->foreground_class = c.window_class;
    injection.inject(c.text);
    // The order is the rule here. The user's text must be read before it is overwritten, and the
    // second pause gives the target time to fetch the clipboard after the chord; putting the old
    // text back too early would paste that instead. The pauses are recorded, not slept.
    EXPECT_THAT(injection.desktop->calls, ElementsAre("read clipboard", std::string("clipboard=") + c.text, "sleep 50",
                                                      "keys", "sleep 100", "clipboard=user's text"))
        << c.text;
    EXPECT_EQ(injection.desktop->keys, paste_chord(c.chord)) << c.text;
  }
}

TEST(WindowsTextInjectorTest, MinttyNeverGetsCtrl) {
  Injection injection;
  injection.desktop->foreground_class = L"mintty";
  injection.inject("echo hi");
  for (const auto& key : injection.desktop->keys) EXPECT_NE(key.vk, 0x11);
}

// The exception from send_keys must not leave inject(): it ends up in the log, and the clipboard
// is still put back. With no earlier text to restore, the dictated "ls" is replaced by an empty
// string.
TEST(WindowsTextInjectorTest, RestoresTheClipboardAfterAFailedPasteAndEmptiesAnUnreadableOne) {
  testing::LogLines log;
  Injection injection;
  injection.desktop->foreground_class = L"mintty";
  injection.desktop->keys_fail = true;
  injection.desktop->clipboard.reset();
  injection.inject("ls");
  EXPECT_EQ(injection.desktop->calls.back(), "clipboard=");
  EXPECT_TRUE(log.contains("Text injection failed: SendInput took 0 of 4 key events")) << log.all();
}

TEST(WindowsTextInjectorTest, LeavesTheTextOnTheClipboardWhereKeysWouldBeDropped) {
  // Two causes with one outcome: a target with higher rights, then no foreground window at all.
  // The console class is set in both rounds, so posting "whoami" would be the choice if the check
  // were skipped.
  for (const bool elevated_target : {true, false}) {
    testing::LogLines log;
    Injection injection;
    injection.desktop->foreground_class = L"ConsoleWindowClass";
    injection.desktop->rights = elevated_target ? TargetRights::Higher : TargetRights::NotHigher;
    injection.desktop->has_foreground = elevated_target;
    injection.inject("whoami");
    // The clipboard is not read first and not restored afterwards, because the text has to stay
    // there for the user to paste.
    EXPECT_THAT(injection.desktop->calls, ElementsAre("clipboard=whoami"));
    EXPECT_TRUE(injection.desktop->posted.empty());
    EXPECT_TRUE(log.contains(elevated_target ? "running as administrator" : "No window has the keyboard focus"))
        << log.all();
  }
}

TEST(WindowsTextInjectorTest, EmptyTextDoesNothingAndTheClassIsLogged) {
  testing::LogLines log;
  Injection injection;
  injection.inject("");
  EXPECT_TRUE(injection.desktop->calls.empty());
  injection.desktop->foreground_class = L"mintty";
  injection.inject("x");
  EXPECT_TRUE(log.contains("inject: foreground class='mintty' cascadia=False mintty=True conhost=False")) << log.all();
}

// The stop press of a toggle hotkey is often still held when the text is ready: nothing is sent
// until its keys are let go.
TEST(WindowsTextInjectorTest, WaitsForTheHotkeyToBeLetGoBeforeTyping) {
  // Publishing the hotkey is what makes the injector ask for held keys; the tests without it
  // record no such call.
  const HotkeyKeysPublication hotkey({KeyId::named(Key::Ctrl), KeyId::named(Key::Shift), KeyId::named(Key::Space)});
  Injection injection;
  // The left Ctrl and right Shift count as the hotkey's plain Ctrl and Shift. One remaining key,
  // CtrlL, still blocks the text, while the unrelated 'a' in the third answer does not. That gives
  // three queries before the keys are sent.
  injection.desktop->held = {{KeyId::named(Key::CtrlL), KeyId::named(Key::ShiftR), KeyId::named(Key::Space)},
                             {KeyId::named(Key::CtrlL)},
                             {KeyId::of_character('a')}};
  injection.inject("hi");
  EXPECT_THAT(injection.desktop->calls, ElementsAre("held keys", "held keys", "held keys", "keys"));
  EXPECT_EQ(injection.desktop->typed(), L"hi");
}

TEST(WindowsTextInjectorTest, SentencesDictatedIntoOneWindowAreKeptApart) {
  Injection injection;
  // A handle that no other test here uses, so text sent to FOREGROUND by an earlier test cannot
  // count as a previous sentence in this window.
  injection.desktop->foreground = reinterpret_cast<HWND>(0x5678);
  injection.inject("First one.");
  injection.inject("Second one.");
  injection.desktop->foreground = reinterpret_cast<HWND>(0x9abc);
  injection.inject("Elsewhere.");
  // The blank before "Second one." comes from the injector, as neither text contains it. The
  // changed handle starts afresh, so "Elsewhere." gets none.
  EXPECT_EQ(injection.desktop->typed(), L"First one. Second one.Elsewhere.");
}

}  // namespace
}  // namespace talvix::platform::win32
