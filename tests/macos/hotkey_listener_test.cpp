/*
 * Drives the macOS hotkey listener through the fake desktop: key events go in at the event tap,
 * and the counts of press, release and dialog callbacks are checked together with the captured
 * log. The shared fixture resets the desktop, builds a listener with counting callbacks, and
 * destroys it again before looking for leaks and broken call order. Table tests repeat that
 * clean-up check between cases. The dialog tests put a scripted osascript on PATH, or leave it
 * out, to see what is run and how a failure ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mac_keyboard.h"
#include "platform/macos/hotkey_listener.h"
#include "platform/macos/keys.h"
#include "platform/macos/permission_dialog.h"
#include "test_support.h"

namespace talvix::platform {
namespace {

using namespace mac_keyboard;
using talvix::testing::LogCapture;

// A listener on the fake desktop; the desktop must be left as found: no broken call order, no
// object left unreleased once the listener is gone.
class MacListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_quartz::reset(); }
  void TearDown() override { expect_desktop_left_clean(); }

  void expect_desktop_left_clean() {
    // The listener has to go first: a tap and source it still holds count as live objects and
    // would fail the last check.
    listener_.reset();
    EXPECT_EQ(fake_quartz::violations(), std::vector<std::string>{});
    EXPECT_EQ(fake_quartz::live_objects(), 0);
  }
  // For tables: the case before must have left the desktop clean.
  void next_case(bool trusted = true) {
    // Checked before the reset, because violations are listed only since the last one. The loops
    // set their trace before calling this, so a failure reported here belongs to the case before
    // the one named.
    expect_desktop_left_clean();
    fake_quartz::reset(trusted);
  }

  // Registers the hotkey before starting, and leaves the counters alone, so a test that loops
  // zeroes the ones it checks. Call next_case() before starting a second listener: assigning over
  // a live one would build the new listener before the old is destroyed.
  MacOSHotkeyListener& start(const std::string& mode, const std::string& hotkey, bool with_release = true) {
    listener_ = std::make_unique<MacOSHotkeyListener>(mode, [this] { ++dialogs_; });
    listener_->register_hotkey(hotkey, [this] { ++presses_; },
                               with_release ? HotkeyListener::Callback([this] { ++releases_; }) : nullptr);
    listener_->start();
    return *listener_;
  }

  LogCapture log_{"talvix.platform.macos"};
  // TearDown empties this before the members are destroyed. That order matters, since the counters
  // its callbacks write to are declared below and so are destroyed earlier.
  std::unique_ptr<MacOSHotkeyListener> listener_;
  // Atomic because the tap's callback runs on the thread of the tap's run loop while the test
  // reads the counts on its own.
  std::atomic<int> presses_ = 0;
  std::atomic<int> releases_ = 0;
  int dialogs_ = 0;
};

struct Keystroke {
  bool down;
  CGKeyCode key;
};
Keystroke down(CGKeyCode key) { return {true, key}; }
Keystroke up(CGKeyCode key) { return {false, key}; }

// Each stroke is handled before the next is sent, so counts can be checked right after without
// waiting. A modifier's event carries only its own flag: Shift pressed after Control arrives with
// the Shift flag alone, so the combination has to be put together from the sequence of events.
void type(const std::vector<Keystroke>& strokes) {
  for (const auto& [is_down, key] : strokes) EXPECT_TRUE(is_down ? press(key) : release(key));
}

struct ToggleCase {
  const char* name;
  const char* hotkey;
  std::vector<Keystroke> strokes;
  int presses;
};

// Once per press of the whole combination, whichever side and order the modifiers come in, and
// never for the keyboard's repeats of a held key.
TEST_F(MacListenerTest, ToggleFiresOncePerPress) {
  // Three Space downs without an up are one press and its repeats, giving 1; an up between two
  // downs makes them two presses, giving 2. Some cases end with keys still down, which is harmless
  // because each case gets a new listener.
  const ToggleCase cases[] = {
      {"modifiers first", "ctrl+shift+space", {down(CONTROL), down(SHIFT), down(SPACE), up(SPACE)}, 1},
      {"right-hand modifiers, shift first", "ctrl+shift+space",
       {down(RIGHT_SHIFT), down(RIGHT_CONTROL), down(SPACE), up(SPACE), up(RIGHT_CONTROL), up(RIGHT_SHIFT)}, 1},
      {"key first", "ctrl+shift+space", {down(SPACE), down(SHIFT), down(CONTROL)}, 1},
      {"repeats of the held key", "ctrl+shift+space",
       {down(CONTROL), down(SHIFT), down(SPACE), down(SPACE), down(SPACE), up(SPACE)}, 1},
      {"pressed again with the modifiers held", "ctrl+shift+space",
       {down(CONTROL), down(SHIFT), down(SPACE), up(SPACE), down(SPACE), up(SPACE)}, 2},
      {"a modifier missing", "ctrl+shift+space", {down(CONTROL), down(SPACE), up(SPACE)}, 0},
      {"either Command key for win", "win+alt+k", {down(RIGHT_COMMAND), down(OPTION), down(K)}, 1},
      {"a character by the key that types it", "ctrl+alt+!", {down(CONTROL), down(OPTION), down(ONE)}, 1},
      {"a function key alone", "f5", {down(F5), up(F5), down(F5)}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    presses_ = 0;
    start("toggle", c.hotkey);
    // Without a listening tap every stroke would be lost, so the table stops here instead of
    // reporting wrong counts.
    ASSERT_TRUE(fake_quartz::tap_listening());
    type(c.strokes);
    EXPECT_EQ(presses_, c.presses);
    // A release callback is registered, yet toggle mode must not call it.
    EXPECT_EQ(releases_, 0);
  }
  EXPECT_EQ(dialogs_, 0);
}

TEST_F(MacListenerTest, PushToTalkEndsWhenAModifierIsLetGoFirst) {
  start("push_to_talk", "ctrl+shift+space");
  // The right Control satisfies "ctrl", and the second Space is a repeat, so this is one press.
  // Letting go of Control ends the hold with one release; the later ups of Space and Shift must
  // not add another.
  type({down(RIGHT_CONTROL), down(SHIFT), down(SPACE), down(SPACE)});
  EXPECT_EQ(presses_, 1);
  EXPECT_EQ(releases_, 0);
  type({up(RIGHT_CONTROL)});
  EXPECT_EQ(releases_, 1);
  type({up(SPACE), up(SHIFT)});
  EXPECT_EQ(presses_, 1);
  EXPECT_EQ(releases_, 1);
  EXPECT_EQ(log_.count("PTT activated"), 1);
}

TEST_F(MacListenerTest, PushToTalkWithoutReleaseCallbackOnlyPresses) {
  start("push_to_talk", "alt+k", /*with_release=*/false);
  type({down(OPTION), down(K), up(K), up(OPTION)});
  EXPECT_EQ(presses_, 1);
  EXPECT_EQ(releases_, 0);
}

// The paste this program posts must not end a push-to-talk hold nor count as the user's keys.
TEST_F(MacListenerTest, KeysThisProgramPostsDoNotCount) {
  start("push_to_talk", "cmd+shift+space");
  type({down(COMMAND), down(SHIFT), down(SPACE)});
  // With flags 0 this reads as Command let go, which would end the hold if the tag were ignored.
  // Only the untagged Space release below may end it.
  fake_quartz::deliver(kCGEventFlagsChanged, COMMAND, 0, mac::OWN_INPUT_TAG);
  fake_quartz::deliver(kCGEventKeyDown, V, kCGEventFlagMaskCommand, mac::OWN_INPUT_TAG);
  EXPECT_EQ(releases_, 0);
  type({up(SPACE)});
  EXPECT_EQ(releases_, 1);
}

TEST_F(MacListenerTest, ATapDisabledByTimeoutIsEnabledAgainAndKeepsWorking) {
  start("toggle", "ctrl+shift+space");
  fake_quartz::disable_tap_by_timeout();
  // The notice of the timeout reaches the same callback as the keys. A tap left disabled would see
  // none of the strokes that follow.
  EXPECT_TRUE(fake_quartz::tap_listening());
  type({down(CONTROL), down(SHIFT), down(SPACE)});
  EXPECT_EQ(presses_, 1);
}

// A release the tap missed while it was off still ends push-to-talk: the held keys are read back.
TEST_F(MacListenerTest, KeysLetGoWhileTheTapWasOffAreNoticed) {
  start("push_to_talk", "ctrl+shift+space");
  type({down(CONTROL), down(SHIFT), down(SPACE)});
  fake_quartz::hold(CONTROL, true);
  fake_quartz::hold(SHIFT, true);  // Space was let go meanwhile
  // The listener counted Control, Shift and Space as held; the key state now answers only the
  // first two, so Space is taken as released and the hold ends.
  fake_quartz::disable_tap_by_timeout();
  EXPECT_EQ(releases_, 1);
  // Control and Shift still count as held after the read-back, so Space alone completes the
  // combination a second time.
  type({down(SPACE)});
  EXPECT_EQ(presses_, 2);
}

struct ListeningFailureCase {
  const char* name;
  bool trusted;
  bool tap_refused;
  const char* mode;
  const char* hotkey;
  const char* error;
};

// Every way the hook cannot start: the error line of the mode, the dialog once, no exception,
// and no tap made without the trust that would let it see keys.
TEST_F(MacListenerTest, AHookThatCannotStartLogsAndAsksForThePermissionOnce) {
  const ListeningFailureCase cases[] = {
      {"not trusted, toggle", false, false, "toggle", "ctrl+shift+space", "[error] Failed to register hotkey: "},
      {"not trusted, push-to-talk", false, false, "push_to_talk", "ctrl+shift+space",
       "[error] Failed to start push-to-talk listener: "},
      {"tap refused", true, true, "toggle", "ctrl+shift+space", "[error] Failed to register hotkey: "},
      {"a key no keyboard has", true, false, "toggle", "ctrl+f13", "[error] Failed to register hotkey: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case(c.trusted);
    // Must follow next_case(), whose reset lifts any refusal.
    if (c.tap_refused) fake_quartz::refuse_taps();
    // A capture per case, so that the count of 1 does not include lines of earlier cases.
    const LogCapture log("talvix.platform.macos");
    dialogs_ = 0;
    EXPECT_NO_THROW(start(c.mode, c.hotkey));
    EXPECT_EQ(log.count(c.error), 1) << log.text();
    EXPECT_EQ(dialogs_, 1);
    EXPECT_FALSE(fake_quartz::tap_listening());
    if (!c.trusted) {
      EXPECT_EQ(fake_quartz::taps_created(), 0);
    }
    // Stopping a listener that never got going must work and must not ask again.
    listener_->stop();
    EXPECT_EQ(dialogs_, 1);
  }
}

// A stand-in osascript on PATH that writes each argument on a line of its own to `record`, or
// sleeps.
class FakeOsascript {
 public:
  explicit FakeOsascript(const std::string& body) {
    const auto script = dir_.path() / "osascript";
    // The stream is a temporary, closed at the end of this statement, so the script is complete
    // before anything runs it.
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::filesystem::path record() const { return dir_.path() / "calls"; }

 private:
  talvix::testing::TempDir dir_;
  // Declared after dir_, whose path it needs. The script's folder comes first so that it is found
  // before a real osascript; the system folders stay for dirname and sleep.
  talvix::testing::ScopedEnv path_{"PATH", dir_.path().string() + ":/usr/bin:/bin"};
};

TEST(MacPermissionDialog, ScriptIsTheDialogWithLineBreaksAsBackslashN) {
  EXPECT_EQ(accessibility_dialog_script(),
            "display dialog \"Talvix needs Accessibility permission to register global hotkeys.\\n\\nPlease go to:\\n"
            "System Settings \u2192 Privacy & Security \u2192 Accessibility\\nand enable Talvix, then restart the app.\" "
            "buttons {\"OK\"} default button \"OK\" with title \"Accessibility Permission Required\" with icon caution");
}

TEST_F(MacListenerTest, AnUntrustedStartRunsOsascriptOnceWithTheScript) {
  fake_quartz::reset(false);
  // Appends, so a second run would show up as extra lines and fail the comparison.
  FakeOsascript osascript("for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$(dirname \"$0\")/calls\"; done");
  // Given no dialog callback, so the listener uses its default, which runs osascript.
  MacOSHotkeyListener listener("toggle");
  listener.register_hotkey("ctrl+shift+space", [] {});
  listener.start();
  EXPECT_EQ(talvix::testing::read_text(osascript.record()), "-e\n" + accessibility_dialog_script() + "\n");
}

TEST(MacPermissionDialog, MissingOrHangingOsascriptIsAWarningAndTheProgramGoesOn) {
  struct Case {
    const char* name;
    const char* body;  // no value: osascript is missing
  };
  // The exec makes sleep take the shell's place, so that the process started is the sleep itself.
  // It lasts far longer than the 300 ms allowed below.
  for (const Case& c : {Case{"missing", nullptr}, Case{"hanging", "exec sleep 30"}}) {
    SCOPED_TRACE(c.name);
    std::optional<FakeOsascript> osascript;
    std::optional<talvix::testing::ScopedEnv> empty_path;
    if (c.body) osascript.emplace(c.body);
    else empty_path.emplace("PATH", talvix::testing::TempDir().path().string());
    const LogCapture log("talvix.platform.macos");
    _request_accessibility_permission(std::chrono::milliseconds(300));
    EXPECT_EQ(log.count("[warning] Could not show accessibility dialog: "), 1) << log.text();
  }
}

}  // namespace
}  // namespace talvix::platform
