/*
 * Translates between macOS virtual key codes and the KeyId values of the shared hotkey code, with
 * the single table KEY_CODES serving both directions. key_of_key_code searches it by code;
 * key_code_of searches it by identity, after folding generic modifiers and shifted characters onto
 * entries the table has. The held-key functions ask the system about the codes in that table and
 * turn the answer into a KeySet, so a key without an entry is not noticed as held.
 */
#include "platform/macos/keys.h"

#include <array>
#include <string_view>

namespace talvix::platform::mac {
namespace {

struct KeyCodeName {
  CGKeyCode code;
  KeyId key;
};

constexpr KeyId character(char32_t c) { return KeyId::of_character(c); }
constexpr KeyId named(Key key) { return KeyId::named(key); }

// Apple's virtual key codes (the kVK_ constants of the HIToolbox framework), which name key
// positions; the first entry of a key wins when a key is looked up by identity.
constexpr std::array<KeyCodeName, 78> KEY_CODES = {{
    {0x00, character('a')}, {0x01, character('s')}, {0x02, character('d')}, {0x03, character('f')},
    {0x04, character('h')}, {0x05, character('g')}, {0x06, character('z')}, {0x07, character('x')},
    {0x08, character('c')}, {0x09, character('v')}, {0x0B, character('b')}, {0x0C, character('q')},
    {0x0D, character('w')}, {0x0E, character('e')}, {0x0F, character('r')}, {0x10, character('y')},
    {0x11, character('t')}, {0x12, character('1')}, {0x13, character('2')}, {0x14, character('3')},
    {0x15, character('4')}, {0x16, character('6')}, {0x17, character('5')}, {0x18, character('=')},
    {0x19, character('9')}, {0x1A, character('7')}, {0x1B, character('-')}, {0x1C, character('8')},
    {0x1D, character('0')}, {0x1E, character(']')}, {0x1F, character('o')}, {0x20, character('u')},
    {0x21, character('[')}, {0x22, character('i')}, {0x23, character('p')}, {0x25, character('l')},
    {0x26, character('j')}, {0x27, character('\'')}, {0x28, character('k')}, {0x29, character(';')},
    {0x2A, character('\\')}, {0x2B, character(',')}, {0x2C, character('/')}, {0x2D, character('n')},
    {0x2E, character('m')}, {0x2F, character('.')}, {0x32, character('`')},
    {0x24, named(Key::Enter)}, {0x4C, named(Key::Enter)},  // Return, then the keypad's Enter
    {0x30, named(Key::Tab)}, {0x31, named(Key::Space)}, {0x33, named(Key::Backspace)},
    {0x75, named(Key::Delete)}, {0x35, named(Key::Escape)},
    {0x7B, named(Key::Left)}, {0x7C, named(Key::Right)}, {0x7D, named(Key::Down)}, {0x7E, named(Key::Up)},
    {0x7A, named(Key::F1)}, {0x78, named(Key::F2)}, {0x63, named(Key::F3)}, {0x76, named(Key::F4)},
    {0x60, named(Key::F5)}, {0x61, named(Key::F6)}, {0x62, named(Key::F7)}, {0x64, named(Key::F8)},
    {0x65, named(Key::F9)}, {0x6D, named(Key::F10)}, {0x67, named(Key::F11)}, {0x6F, named(Key::F12)},
    {KEY_CODE_COMMAND, named(Key::Cmd)}, {0x36, named(Key::Cmd)},
    {0x3B, named(Key::CtrlL)}, {0x3E, named(Key::CtrlR)},
    {0x38, named(Key::ShiftL)}, {0x3C, named(Key::ShiftR)},
    {0x3A, named(Key::AltL)}, {0x3D, named(Key::AltR)},
}};

// A character typed with Shift on the US layout, and the character of its key.
constexpr std::string_view SHIFTED = "!@#$%^&*()_{}|:\"<>?~";
// Parallel to SHIFTED: the same index in both strings means the same physical key, so they must
// keep equal length and order. '{' is at index 11 there and '[' at index 11 here.
constexpr std::string_view UNSHIFTED = "1234567890-[]\\;',./`";

}  // namespace

std::optional<KeyId> key_of_key_code(CGKeyCode code) {
  for (const auto& entry : KEY_CODES)
    if (entry.code == code) return entry.key;
  return std::nullopt;
}

std::optional<CGKeyCode> key_code_of(KeyId key) {
  switch (key.key) {
    case Key::Ctrl: key = named(Key::CtrlL); break;
    case Key::Shift: key = named(Key::ShiftL); break;
    // AltGr has no entry of its own in the table, so it shares the left Option key's code with
    // generic Alt.
    case Key::Alt:
    case Key::AltGr: key = named(Key::AltL); break;
    case Key::Character:
      // The cast to char keeps only the low byte, so U+0121 would be found as '!' (0x21). The test
      // against 0x80 discards such matches before the index is used.
      if (const auto at = SHIFTED.find(static_cast<char>(key.character)); key.character < 0x80 && at != SHIFTED.npos)
        key = character(static_cast<unsigned char>(UNSHIFTED[at]));
      break;
    default: break;
  }
  // Where two codes share an identity, table order decides: Enter gives 0x24, not the keypad's
  // 0x4C.
  for (const auto& entry : KEY_CODES)
    if (entry.key == key) return entry.code;
  return std::nullopt;
}

CGEventFlags modifier_flag(KeyId key) {
  // The cases name only generic modifiers, so a sided key such as ShiftR gets its flag through the
  // folding done by _normalize_key.
  switch (_normalize_key(key).key) {
    case Key::Ctrl: return kCGEventFlagMaskControl;
    case Key::Shift: return kCGEventFlagMaskShift;
    case Key::Alt: return kCGEventFlagMaskAlternate;
    case Key::Cmd: return kCGEventFlagMaskCommand;
    default: return 0;
  }
}

std::set<CGKeyCode> key_codes_held_now() {
  std::set<CGKeyCode> held;
  // The keys are queried one after another, so this is a sweep and not an atomic snapshot: a key
  // that changes during the loop may be reported either way.
  for (const auto& entry : KEY_CODES)
    if (CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, entry.code)) held.insert(entry.code);
  return held;
}

KeySet keys_of_key_codes(const std::set<CGKeyCode>& codes) {
  KeySet keys;
  // Codes outside the table are dropped, and both Command codes (0x37 and 0x36) become the same
  // Cmd, so the result cannot tell which of the two is down.
  for (const CGKeyCode code : codes)
    if (const auto key = key_of_key_code(code)) keys.insert(*key);
  return keys;
}

KeySet keys_held_now() { return keys_of_key_codes(key_codes_held_now()); }

}  // namespace talvix::platform::mac
