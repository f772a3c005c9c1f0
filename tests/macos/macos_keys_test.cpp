/*
 * Checks the translation between Apple's virtual key codes and the key identities hotkeys use, the
 * flag that belongs to each modifier, and the reading of the keys held now. Pairs that hold in
 * both directions share one table, while codes or identities that share a key are checked one way
 * only. Just the held-keys test depends on the state of the fake desktop, so it alone resets it.
 */
#include <gtest/gtest.h>

#include "mac_keyboard.h"
#include "platform/macos/keys.h"

namespace talvix::platform::mac {
namespace {

using namespace mac_keyboard;

// Checked in both directions, so a pair belongs in the table only if `code` is also the one
// key_code_of() picks for `key`.
struct KeyCodeCase {
  CGKeyCode code;
  KeyId key;
};

// Apple's codes for keys of each kind, against the identities hotkeys name them by.
TEST(MacKeyCodes, TranslateBothWays) {
  const KeyCodeCase cases[] = {
      {0x00, KeyId::of_character('a')}, {K, KeyId::of_character('k')},     {V, KeyId::of_character('v')},
      {ONE, KeyId::of_character('1')},  {0x2C, KeyId::of_character('/')},  {0x32, KeyId::of_character('`')},
      {SPACE, KeyId::named(Key::Space)}, {0x24, KeyId::named(Key::Enter)}, {0x33, KeyId::named(Key::Backspace)},
      {0x75, KeyId::named(Key::Delete)}, {0x35, KeyId::named(Key::Escape)}, {0x7E, KeyId::named(Key::Up)},
      {0x7A, KeyId::named(Key::F1)},     {F5, KeyId::named(Key::F5)},       {0x6F, KeyId::named(Key::F12)},
      {CONTROL, KeyId::named(Key::CtrlL)}, {RIGHT_CONTROL, KeyId::named(Key::CtrlR)},
      {SHIFT, KeyId::named(Key::ShiftL)},  {RIGHT_SHIFT, KeyId::named(Key::ShiftR)},
      {OPTION, KeyId::named(Key::AltL)},   {RIGHT_OPTION, KeyId::named(Key::AltR)},
      {COMMAND, KeyId::named(Key::Cmd)},
  };
  for (const auto& [code, key] : cases) {
    SCOPED_TRACE(to_string(key));
    EXPECT_EQ(key_of_key_code(code), key);
    EXPECT_EQ(key_code_of(key), code);
  }
  // Both Command keys are the one Cmd; the keypad's Enter is Enter.
  EXPECT_EQ(key_of_key_code(RIGHT_COMMAND), KeyId::named(Key::Cmd));
  // One way only: by the table, Enter goes back to 0x24 and Cmd to 0x37.
  EXPECT_EQ(key_of_key_code(0x4C), KeyId::named(Key::Enter));
  EXPECT_EQ(key_of_key_code(0x39), std::nullopt);  // Caps Lock names no hotkey key
}

TEST(MacKeyCodes, GenericModifiersAndShiftedCharactersUseTheirKey) {
  // A modifier without a side gives the left-hand key's code.
  EXPECT_EQ(key_code_of(KeyId::named(Key::Ctrl)), CONTROL);
  EXPECT_EQ(key_code_of(KeyId::named(Key::Shift)), SHIFT);
  EXPECT_EQ(key_code_of(KeyId::named(Key::Alt)), OPTION);
  EXPECT_EQ(key_code_of(KeyId::of_character('!')), ONE);
  EXPECT_EQ(key_code_of(KeyId::of_character('?')), 0x2C);
  // The answer is nullopt and not 0, because 0 is a real key code, that of 'a'.
  EXPECT_EQ(key_code_of(KeyId::of_character(U'é')), std::nullopt);
}

TEST(MacKeyCodes, ModifierFlags) {
  EXPECT_EQ(modifier_flag(KeyId::named(Key::CtrlR)), kCGEventFlagMaskControl);
  EXPECT_EQ(modifier_flag(KeyId::named(Key::ShiftL)), kCGEventFlagMaskShift);
  EXPECT_EQ(modifier_flag(KeyId::named(Key::AltGr)), kCGEventFlagMaskAlternate);
  EXPECT_EQ(modifier_flag(KeyId::named(Key::Cmd)), kCGEventFlagMaskCommand);
  // A key that is no modifier has no bit, so its flag is 0.
  EXPECT_EQ(modifier_flag(KeyId::named(Key::Space)), 0u);
}

TEST(MacKeyCodes, HeldKeysComeFromTheEventState) {
  fake_quartz::reset();
  fake_quartz::hold(RIGHT_CONTROL, true);
  fake_quartz::hold(SPACE, true);
  // Held keys keep their side: the right Control comes back as CtrlR, not as the generic Ctrl.
  EXPECT_EQ(keys_held_now(), (KeySet{KeyId::named(Key::CtrlR), KeyId::named(Key::Space)}));
}

}  // namespace
}  // namespace talvix::platform::mac
