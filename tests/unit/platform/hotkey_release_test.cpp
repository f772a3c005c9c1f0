#include "platform/hotkey_release.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace talvix::platform {
namespace {

using namespace std::chrono_literals;

const KeySet CHORD = {KeyId::named(Key::Ctrl), KeyId::named(Key::Shift), KeyId::named(Key::Space)};

// The keys a probe reports at each call, the last one from then on; counts the calls.
struct ScriptedKeyboard {
  std::vector<KeySet> answers;
  std::size_t calls = 0;

  HeldKeysProbe probe() {
    return [this] { return answers[std::min(calls++, answers.size() - 1)]; };
  }
};

TEST(HotkeyReleaseTest, WaitsUntilTheLastKeyOfTheHotkeyIsLetGo) {
  const HotkeyKeysPublication published(CHORD);
  // Sided keys as a hook reports them; a key outside the hotkey does not hold anything up.
  ScriptedKeyboard keyboard{{{KeyId::named(Key::CtrlR), KeyId::named(Key::ShiftL), KeyId::named(Key::Space)},
                             {KeyId::named(Key::CtrlR), KeyId::named(Key::F5)},
                             {KeyId::named(Key::F5)}}};
  EXPECT_EQ(wait_for_hotkey_release(keyboard.probe(), 5s), KeySet{});
  EXPECT_EQ(keyboard.calls, 3u);
}

TEST(HotkeyReleaseTest, GivesUpAtTheBoundWithTheKeysStillHeld) {
  const HotkeyKeysPublication published(CHORD);
  ScriptedKeyboard keyboard{{{KeyId::named(Key::CtrlL), KeyId::named(Key::Space)}}};
  EXPECT_EQ(wait_for_hotkey_release(keyboard.probe(), 50ms), (KeySet{KeyId::named(Key::Ctrl), KeyId::named(Key::Space)}));
  EXPECT_GT(keyboard.calls, 1u);
}

TEST(HotkeyReleaseTest, NothingToWaitForWithoutAListener) {
  ScriptedKeyboard keyboard{{CHORD}};
  {
    const HotkeyKeysPublication stopped(CHORD);
  }
  EXPECT_EQ(published_hotkey_keys(), KeySet{});
  EXPECT_EQ(wait_for_hotkey_release(keyboard.probe(), 5s), KeySet{});
  EXPECT_EQ(keyboard.calls, 0u);
}

// The controller stops the old listener before it starts the new one, but an old listener's
// end must never take the new one's keys away, whatever the order.
TEST(HotkeyReleaseTest, AnOldListenerEndingLeavesTheNewOnesKeys) {
  std::optional<HotkeyKeysPublication> old_listener(std::in_place, CHORD);
  const HotkeyKeysPublication new_listener(KeySet{KeyId::named(Key::F9)});
  old_listener.reset();
  EXPECT_EQ(published_hotkey_keys(), KeySet{KeyId::named(Key::F9)});
}

// Where only the whole combination is reported (the desktop's shortcut portal), all its keys
// count as held until the release is reported.
TEST(HotkeyReleaseTest, AReportedCombinationHoldsAllItsKeys) {
  const HotkeyKeysPublication published(CHORD);
  EXPECT_EQ(hotkey_keys_reported_held(), KeySet{});
  report_hotkey_held(true);
  EXPECT_EQ(hotkey_keys_reported_held(), CHORD);
  EXPECT_EQ(wait_for_hotkey_release(hotkey_keys_reported_held, 30ms), CHORD);
  report_hotkey_held(false);
  EXPECT_EQ(wait_for_hotkey_release(hotkey_keys_reported_held, 5s), KeySet{});
}

}  // namespace
}  // namespace talvix::platform
