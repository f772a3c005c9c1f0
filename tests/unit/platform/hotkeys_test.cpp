/*
 * Checks the hotkey code that needs no real keyboard: the text forms of a hotkey, the tracking of
 * a combination and the check for global use. A hotkey string goes either through _convert_hotkey
 * and then _parse_hook_combination, or straight through _parse_ptt_keys, and both ways must end in
 * the same KeySet. _parse_registerhotkey turns such a string into modifier bits and a virtual key
 * instead. ComboTracker is given a KeySet and then single presses, releases and resyncs, which the
 * tests replay from tables.
 */
#include "platform/hotkeys.h"

#include <map>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace talvix::platform {
namespace {

using ::testing::HasSubstr;

constexpr KeyId named(Key key) { return KeyId::named(key); }
constexpr KeyId ch(char32_t character) { return KeyId::of_character(character); }

const KeySet DEFAULT_KEYS = {named(Key::Ctrl), named(Key::Shift), named(Key::Space)};

struct HotkeyCase {
  const char* hotkey;
  const char* notation;  // _convert_hotkey
  KeySet keys;           // _parse_ptt_keys, and the parsed hook notation
};

const HotkeyCase HOTKEY_CASES[] = {
    {"ctrl+shift+space", "<ctrl>+<shift>+<space>", DEFAULT_KEYS},
    {"CTRL+Shift+SPACE", "<ctrl>+<shift>+<space>", DEFAULT_KEYS},
    {" ctrl + shift +\tspace ", "<ctrl>+<shift>+<space>", DEFAULT_KEYS},
    {"space+shift+ctrl", "<space>+<shift>+<ctrl>", DEFAULT_KEYS},
    {"ctrl+shift", "<ctrl>+<shift>", {named(Key::Ctrl), named(Key::Shift)}},
    {"alt+X", "<alt>+x", {named(Key::Alt), ch('x')}},
    {"ctrl+a+b", "<ctrl>+a+b", {named(Key::Ctrl), ch('a'), ch('b')}},
    {"ctrl+!", "<ctrl>+!", {named(Key::Ctrl), ch('!')}},
    {"ctrl+Ä", "<ctrl>+ä", {named(Key::Ctrl), ch(U'ä')}},
    {"ctrl+ctrl+q", "<ctrl>+<ctrl>+q", {named(Key::Ctrl), ch('q')}},
    // The Super key: "win" from the settings capture and "cmd" from the hook notation.
    {"ctrl+win+f5", "<ctrl>+<cmd>+<f5>", {named(Key::Ctrl), named(Key::Cmd), named(Key::F5)}},
    {"cmd+enter", "<cmd>+<enter>", {named(Key::Cmd), named(Key::Enter)}},
    {"f12", "<f12>", {named(Key::F12)}},
    {"shift+escape+tab+backspace+delete", "<shift>+<escape>+<tab>+<backspace>+<delete>",
     {named(Key::Shift), named(Key::Escape), named(Key::Tab), named(Key::Backspace), named(Key::Delete)}},
    {"alt+up+down+left+right", "<alt>+<up>+<down>+<left>+<right>",
     {named(Key::Alt), named(Key::Up), named(Key::Down), named(Key::Left), named(Key::Right)}},
};

TEST(HotkeyStringTest, ConvertsAndParsesValidHotkeys) {
  for (const auto& c : HOTKEY_CASES) {
    SCOPED_TRACE(c.hotkey);
    // The notation keeps the order and repeats of the string, while the KeySet has neither:
    // ctrl+ctrl+q becomes <ctrl>+<ctrl>+q but only the two keys ctrl and q.
    EXPECT_EQ(_convert_hotkey(c.hotkey), c.notation);
    EXPECT_EQ(_parse_ptt_keys(c.hotkey), c.keys);
    EXPECT_EQ(_parse_hook_combination(_convert_hotkey(c.hotkey)), c.keys);
  }
}

TEST(HotkeyStringTest, RejectsHotkeysThatNameNoKey) {
  const std::map<std::string, std::string> cases = {
      {"", "empty"},
      {"+", "empty"},
      {"ctrl++", "empty"},
      {"ctrl+f13", "unknown key 'f13'"},
      {"ctrl+shift+spacebar", "unknown key 'spacebar'"},
  };
  for (const auto& [hotkey, reason] : cases) {
    SCOPED_TRACE(hotkey);
    try {
      _parse_ptt_keys(hotkey);
      // Reached only when nothing was thrown. The try block is there because the reason in the
      // message is checked too, not just the type.
      ADD_FAILURE() << "push-to-talk keys accepted";
    } catch (const HotkeyError& e) {
      EXPECT_THAT(e.what(), HasSubstr(reason));
    }
    // Converting does not throw for these strings; the error comes only when the notation is
    // parsed. So a bad hotkey must be expected from the parser, not from the conversion.
    EXPECT_THROW(_parse_hook_combination(_convert_hotkey(hotkey)), HotkeyError);
  }
  EXPECT_EQ(_convert_hotkey(""), "");
  EXPECT_EQ(_convert_hotkey("ctrl+f13"), "<ctrl>+f13");
  // Splitting at each '+' gives ctrl and two empty names, and joining them again gives <ctrl>++.
  EXPECT_EQ(_convert_hotkey("ctrl++"), "<ctrl>++");
  EXPECT_THROW(_parse_hook_combination("<ctrl>+<f13>"), HotkeyError);
}

// A configured hotkey names no side, but a hook reports one, so sided keys must fold into the
// plain modifier before they are compared. AltGr folds into Alt; other keys come back as they are.
TEST(HotkeyStringTest, NormalizesSidedModifiersOnly) {
  const std::vector<std::pair<KeyId, KeyId>> cases = {
      {named(Key::CtrlL), named(Key::Ctrl)},   {named(Key::CtrlR), named(Key::Ctrl)},
      {named(Key::ShiftL), named(Key::Shift)}, {named(Key::ShiftR), named(Key::Shift)},
      {named(Key::AltL), named(Key::Alt)},     {named(Key::AltR), named(Key::Alt)},
      {named(Key::AltGr), named(Key::Alt)},    {named(Key::Ctrl), named(Key::Ctrl)},
      {named(Key::Cmd), named(Key::Cmd)},      {named(Key::Space), named(Key::Space)},
      {ch('a'), ch('a')},
  };
  for (const auto& [reported, expected] : cases) EXPECT_EQ(_normalize_key(reported), expected) << to_string(reported);
}

// A US layout: letters and digits are their own virtual keys, "!" is Shift with the "1" key,
// and no key types "§".
int us_key_scan(char32_t character) {
  if (character >= 'a' && character <= 'z') return static_cast<int>(character - 'a' + 'A');
  if (character >= '0' && character <= '9') return static_cast<int>(character);
  // The high byte is the shift state and the low byte the virtual key, as in VkKeyScan. The parser
  // must keep only the low byte: ctrl+! expects '1' as the key and no Shift bit among the
  // modifiers.
  if (character == '!') return 0x0100 | '1';
  // No key types the character; the parser must turn this into a virtual key of 0.
  return -1;
}

// In RegisterHotKey's bits Alt is 1, Ctrl 2, Shift 4 and Win 8, and each case also expects 0x4000,
// which stops auto-repeat from firing the hotkey again. So ctrl+shift is 0x4000 + 2 + 4 = 0x4006.
// A virtual key of 0 means there is no key to register.
TEST(HotkeyStringTest, RegisterHotkeyModifiersAndVirtualKey) {
  struct Case {
    const char* hotkey;
    std::uint32_t modifiers;
    std::uint32_t vk;
  };
  const Case cases[] = {
      {"ctrl+shift+space", 0x4006, 0x20},
      {"CTRL+Shift+SPACE", 0x4006, 0x20},
      {" ctrl + shift + space ", 0x4006, 0x20},
      {"ctrl+shift", 0x4006, 0},             // no key word: the hook is used instead
      {"ctrl+a+b", 0x4002, 'B'},             // the last key word wins
      {"ctrl+!", 0x4002, '1'},               // the unshifted key that types "!"
      {"alt+f5", 0x4001, 0x74},
      {"win+x", 0x4008, 'X'},
      {"cmd+x", 0x4008, 'X'},
      {"ctrl+space+enter", 0x4002, 0x0D},
      {"shift+f12", 0x4004, 0x7B},
      {"ctrl+§", 0x4002, 0},                 // no key types it
      {"ctrl+f13", 0x4002, 0},               // unknown words are ignored
      {"", 0x4000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hotkey);
    // The layout lookup is passed in, so the expected keys do not depend on the keyboard layout of
    // the machine running the test.
    const auto [modifiers, vk] = _parse_registerhotkey(c.hotkey, us_key_scan);
    EXPECT_EQ(modifiers, c.modifiers);
    EXPECT_EQ(vk, c.vk);
  }
}

TEST(HotkeyStringTest, KeyNamesForLogLines) {
  EXPECT_EQ(to_string(named(Key::CtrlR)), "ctrl_r");
  EXPECT_EQ(to_string(named(Key::F5)), "f5");
  // A character is quoted and a key name is not, so a log line tells the two apart.
  EXPECT_EQ(to_string(ch(U'é')), "'é'");
  EXPECT_EQ(to_string(DEFAULT_KEYS), "{ctrl, shift, space}");
}

// A key pressed or released, or every key held down after a time the tracker saw nothing.
struct KeyEvent {
  enum class Kind { Down, Up, Held } kind;
  // Exactly one key for Down and Up; for Held the complete set, which may be empty.
  KeySet keys;
};
KeyEvent down(KeyId key) { return {KeyEvent::Kind::Down, {key}}; }
KeyEvent up(KeyId key) { return {KeyEvent::Kind::Up, {key}}; }
KeyEvent held(KeySet keys) { return {KeyEvent::Kind::Held, std::move(keys)}; }

ComboTracker::Change apply(ComboTracker& tracker, const KeyEvent& event) {
  switch (event.kind) {
    case KeyEvent::Kind::Down: return tracker.press(*event.keys.begin());
    case KeyEvent::Kind::Up: return tracker.release(*event.keys.begin());
    case KeyEvent::Kind::Held: return tracker.resync(event.keys);
  }
  // The switch returns for all three kinds; this only gives every path a value.
  return ComboTracker::Change::Unchanged;
}

// One letter per event: '.' nothing, 'A' activated, 'D' deactivated.
std::string run_tracker(const KeySet& keys, const std::vector<KeyEvent>& events) {
  // A new tracker for each run, so no case starts with keys left over from another.
  ComboTracker tracker(keys);
  std::string changes;
  for (const auto& event : events) {
    const auto change = apply(tracker, event);
    changes += change == ComboTracker::Change::Activated ? 'A' : change == ComboTracker::Change::Deactivated ? 'D' : '.';
  }
  return changes;
}

// The press that completes the set activates, whatever other keys are down, and the first release
// of one of its keys deactivates. In "release and press again" ctrl and shift change nothing,
// space activates, its release deactivates, and the next space activates at once because ctrl and
// shift are still held: "..ADA".
TEST(ComboTrackerTest, ActivatesOncePerCompleteCombination) {
  const KeyId ctrl_l = named(Key::CtrlL), ctrl_r = named(Key::CtrlR), shift_l = named(Key::ShiftL),
              shift_r = named(Key::ShiftR), space = named(Key::Space);
  struct Case {
    const char* name;
    std::vector<KeyEvent> events;
    const char* changes;
  };
  const Case cases[] = {
      {"press and release", {down(ctrl_l), down(shift_l), down(space), up(space)}, "..AD"},
      {"right ctrl and left shift count", {down(ctrl_r), down(shift_l), down(space), up(shift_l)}, "..AD"},
      {"auto-repeat while held", {down(ctrl_l), down(shift_r), down(space), down(space), down(space), up(space)}, "..A..D"},
      {"extra keys held", {down(ch('a')), down(ctrl_l), down(ch('b')), down(shift_l), down(space)}, "....A"},
      {"releasing another key ends nothing", {down(ctrl_l), down(shift_l), down(ch('a')), down(space), up(ch('a'))}, "...A."},
      {"release and press again", {down(ctrl_l), down(shift_l), down(space), up(space), down(space)}, "..ADA"},
      {"incomplete", {down(ctrl_l), down(space), up(space), up(ctrl_l)}, "...."},
      {"release of a key never pressed", {up(space), down(ctrl_l), down(shift_l), down(space)}, "...A"},
      {"each release after deactivation ends nothing more", {down(ctrl_l), down(shift_l), down(space), up(ctrl_l), up(shift_l), up(space)}, "..AD.."},
  };
  for (const auto& c : cases) EXPECT_EQ(run_tracker(DEFAULT_KEYS, c.events), c.changes) << c.name;

  // AltGr must count as Alt in both directions: its press helps to complete alt+x, and its release
  // ends it.
  EXPECT_EQ(run_tracker({named(Key::Alt), ch('x')}, {down(named(Key::AltGr)), down(ch('x')), up(named(Key::AltGr))}), ".AD");
}

// After a time the tracker saw no keys (our own injection), it learns every key held down; the
// events after that must follow on from it.
TEST(ComboTrackerTest, ResyncsFromTheKeysHeldNow) {
  const KeyId ctrl_l = named(Key::CtrlL), ctrl_r = named(Key::CtrlR), shift_l = named(Key::ShiftL),
              space = named(Key::Space);
  struct Case {
    const char* name;
    std::vector<KeyEvent> events;
    const char* changes;
  };
  // A resync replaces the remembered keys, it does not add to them: after ctrl and shift,
  // held({shift_l}) drops ctrl, so space completes nothing. It reports a change only when the
  // combination goes from complete to incomplete or back, so of two empty resyncs after an
  // activation only the first gives 'D'.
  const Case cases[] = {
      {"held all along stays active", {down(ctrl_l), down(shift_l), down(space), held({ctrl_l, shift_l, space}), up(space)},
       "..A.D"},
      {"held on another side stays active", {down(ctrl_l), down(shift_l), down(space), held({ctrl_r, shift_l, space})},
       "..A."},
      {"let go meanwhile deactivates once", {down(ctrl_l), down(shift_l), down(space), held({ctrl_l, shift_l}), up(ctrl_l)},
       "..AD."},
      {"pressed meanwhile activates", {held({ctrl_r, shift_l, space}), up(space), down(space)}, "ADA"},
      {"pressed with extra keys activates", {down(ch('a')), held({ctrl_l, ch('a'), shift_l, space})}, ".A"},
      {"keys held meanwhile count for the next press", {down(ctrl_l), held({ctrl_l, shift_l}), down(space)}, "..A"},
      {"keys let go meanwhile are forgotten", {down(ctrl_l), down(shift_l), held({shift_l}), down(space)}, "...."},
      {"nothing held", {down(ctrl_l), held({}), down(shift_l), down(space)}, "...."},
      {"a second resync changes nothing more", {down(ctrl_l), down(shift_l), down(space), held({}), held({})}, "..AD."},
  };
  for (const auto& c : cases) EXPECT_EQ(run_tracker(DEFAULT_KEYS, c.events), c.changes) << c.name;
}

// A global hotkey must not fire in ordinary typing or within other shortcuts.
TEST(GlobalHotkeyCheckTest, RefusesKeysThatOrdinaryTypingUses) {
  struct Case {
    const char* hotkey;
    const char* refusal;  // a part of the reason; null when the hotkey is accepted
  };
  // Two rules show here. Some key must not be a modifier, and any key other than a function key
  // needs Ctrl, Alt or Win beside it. Shift is not enough, since shift+a is ordinary typing, and a
  // function key does not help another key: f5+a is refused although f9 alone passes.
  const Case cases[] = {
      {"ctrl+shift+space", nullptr},
      {"alt+k", nullptr},
      {"win+d", nullptr},
      {"ctrl+!", nullptr},
      {"f9", nullptr},
      {"shift+f12", nullptr},
      {"a", "without Ctrl, Alt or Win"},
      {"shift+a", "without Ctrl, Alt or Win"},
      {"space", "without Ctrl, Alt or Win"},
      {"shift+enter", "without Ctrl, Alt or Win"},
      {"f5+a", "without Ctrl, Alt or Win"},
      {"ctrl+shift", "no key besides Ctrl, Shift, Alt or Win"},
      {"alt", "no key besides Ctrl, Shift, Alt or Win"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hotkey);
    if (!c.refusal) {
      EXPECT_NO_THROW(check_global_hotkey(_parse_ptt_keys(c.hotkey)));
      continue;
    }
    try {
      check_global_hotkey(_parse_ptt_keys(c.hotkey));
      ADD_FAILURE() << "accepted";
    } catch (const HotkeyError& e) {
      // A string that cannot be parsed throws the same type, so only the message shows that the
      // check itself refused the hotkey.
      EXPECT_THAT(e.what(), HasSubstr(c.refusal));
    }
  }
}

TEST(GlobalHotkeyCheckTest, ModifiersAreTheKeysThatTypeNothing) {
  // Sided keys count without being normalized first. Shift is a modifier too, although it does not
  // make a typing key acceptable as a global hotkey.
  for (const Key key : {Key::Ctrl, Key::ShiftR, Key::AltGr, Key::AltL, Key::Cmd}) EXPECT_TRUE(is_modifier(named(key)));
  for (const KeyId key : {named(Key::Space), named(Key::F9), ch('k')}) EXPECT_FALSE(is_modifier(key));
}

}  // namespace
}  // namespace talvix::platform
