/*
 * Brings keys from the hook and keys from a hotkey's text to the same KeyId, so that the two can
 * be compared. key_of_virtual_key translates one code; keys_as_reported finds the code that types
 * each character and sends it through that same function. Both take the layout lookups as
 * parameters, and the system_ functions supply them from Windows.
 */
#include "platform/windows/keys.h"

#include <windows.h>

#include <array>

#include "platform/unicode.h"

namespace talvix::platform::win32 {
namespace {

struct VirtualKeyName {
  std::uint32_t vk;
  Key key;
};

// The size must match the list: a larger one would add zero-filled entries that match code 0. Both
// Windows keys share Key::Cmd, while the other modifiers keep their sides.
constexpr std::array<VirtualKeyName, 33> NAMED_KEYS = {{
    {VK_LCONTROL, Key::CtrlL}, {VK_RCONTROL, Key::CtrlR}, {VK_CONTROL, Key::Ctrl},
    {VK_LSHIFT, Key::ShiftL},  {VK_RSHIFT, Key::ShiftR},  {VK_SHIFT, Key::Shift},
    {VK_LMENU, Key::AltL},     {VK_RMENU, Key::AltR},     {VK_MENU, Key::Alt},
    {VK_LWIN, Key::Cmd},       {VK_RWIN, Key::Cmd},
    {VK_SPACE, Key::Space},    {VK_RETURN, Key::Enter},   {VK_TAB, Key::Tab},
    {VK_BACK, Key::Backspace}, {VK_DELETE, Key::Delete},  {VK_ESCAPE, Key::Escape},
    {VK_UP, Key::Up},          {VK_DOWN, Key::Down},      {VK_LEFT, Key::Left},
    {VK_RIGHT, Key::Right},    {VK_F1, Key::F1},          {VK_F2, Key::F2},
    {VK_F3, Key::F3},          {VK_F4, Key::F4},          {VK_F5, Key::F5},
    {VK_F6, Key::F6},          {VK_F7, Key::F7},          {VK_F8, Key::F8},
    {VK_F9, Key::F9},          {VK_F10, Key::F10},        {VK_F11, Key::F11},
    {VK_F12, Key::F12},
}};

}  // namespace

std::optional<KeyId> key_of_virtual_key(std::uint32_t vk, const CharacterOfKey& character_of_key) {
  // Searched first because some named keys also type a character: Space must come out as
  // Key::Space, not as a blank.
  for (const auto& named : NAMED_KEYS)
    if (named.vk == vk) return KeyId::named(named.key);
  // The number pad types digits too, but a hotkey's digit means the main row.
  if (vk >= VK_NUMPAD0 && vk <= VK_DIVIDE) return std::nullopt;
  const char32_t character = character_of_key(vk);
  if (character == 0) return std::nullopt;
  // The lookup gives letters in upper case, so the A key is reported as "a" whether or not Shift
  // is held.
  return KeyId::of_character(to_lower(character));
}

KeySet keys_as_reported(const KeySet& keys, const KeyScanFunction& vk_key_scan, const CharacterOfKey& character_of_key) {
  KeySet reported;
  for (const KeyId& key : keys) {
    if (key.key != Key::Character) {
      reported.insert(key);
      continue;
    }
    const int scan = vk_key_scan(key.character);
    // The low byte is the virtual key and the high byte the shift state, which is dropped: "!" on
    // a US layout scans as 0x131, leaving 0x31, the "1" key.
    const auto typing = scan == -1 || (scan & 0xFF) == 0xFF
                            ? std::nullopt
                            : key_of_virtual_key(static_cast<std::uint32_t>(scan) & 0xFF, character_of_key);
    // Also reached when a key types the character but key_of_virtual_key has no identity for it,
    // as on the number pad; the hook would never report such a key.
    if (!typing) throw HotkeyError("no key types " + to_string(key) + " on this keyboard layout");
    reported.insert(*typing);
  }
  return reported;
}

int system_vk_key_scan(char32_t character) {
  // Only characters of the basic plane sit on keys.
  if (character > 0xFFFF) return -1;
  // The signed 16-bit result keeps a failure at -1 when widened to int, the value keys_as_reported
  // tests for.
  return static_cast<SHORT>(VkKeyScanW(static_cast<WCHAR>(character)));
}

char32_t system_character_of_key(std::uint32_t vk) {
  // The high bit marks a dead key; its character still names the key.
  return MapVirtualKeyW(vk, MAPVK_VK_TO_CHAR) & 0x7FFFFFFF;
}

}  // namespace talvix::platform::win32
