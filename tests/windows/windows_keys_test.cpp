// Virtual keys in the shared key identities, with a US layout standing in for the system's.

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/windows/keys.h"

namespace talvix::platform::win32 {
namespace {

// Returns letters in upper case, as the virtual key has them, and 0 for a key without a character.
// The lower-case 'q' expected for 'Q' is thus made by key_of_virtual_key.
char32_t us_character(std::uint32_t vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return vk;
  if (vk == VK_OEM_1) return ';';
  return 0;
}

// Low byte is the virtual key, high byte the shift state: '!' gives 0x0131, Shift with the 1 key.
// No key gives -1.
int us_key_scan(char32_t character) {
  if (character >= 'a' && character <= 'z') return static_cast<int>(character - 'a' + 'A');
  if (character >= '0' && character <= '9') return static_cast<int>(character);
  if (character == '!') return 0x0100 | '1';
  return -1;
}

TEST(WindowsKeysTest, NamesVirtualKeysAsTheHookReportsThem) {
  const std::pair<std::uint32_t, std::optional<KeyId>> cases[] = {
      {VK_LCONTROL, KeyId::named(Key::CtrlL)}, {VK_RSHIFT, KeyId::named(Key::ShiftR)},
      {VK_RMENU, KeyId::named(Key::AltR)},     {VK_LWIN, KeyId::named(Key::Cmd)},
      {VK_RWIN, KeyId::named(Key::Cmd)},       {VK_SPACE, KeyId::named(Key::Space)},
      {VK_F12, KeyId::named(Key::F12)},        {'Q', KeyId::of_character('q')},
      {'7', KeyId::of_character('7')},         {VK_OEM_1, KeyId::of_character(';')},
      {VK_NUMPAD7, std::nullopt},              {VK_F13, std::nullopt},
  };
  for (const auto& [vk, key] : cases) EXPECT_EQ(key_of_virtual_key(vk, us_character), key) << vk;
}

// '!' scans to 0x0131, whose key reports '1'; the Shift it needs is not added to the set. '§'
// scans to -1 and throws.
TEST(WindowsKeysTest, HotkeyCharactersBecomeTheKeysThatTypeThem) {
  const KeySet hotkey = {KeyId::named(Key::Ctrl), KeyId::of_character('!'), KeyId::of_character('x')};
  EXPECT_EQ(keys_as_reported(hotkey, us_key_scan, us_character),
            (KeySet{KeyId::named(Key::Ctrl), KeyId::of_character('1'), KeyId::of_character('x')}));
  EXPECT_THROW(keys_as_reported({KeyId::of_character(U'§')}, us_key_scan, us_character), HotkeyError);
}

}  // namespace
}  // namespace talvix::platform::win32
