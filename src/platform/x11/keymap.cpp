/*
 * Turns the X server's key codes and symbols into the key identities hotkeys use, and answers
 * which key carries a character. The constructor copies the server's table once and derives an
 * identity per code from it; the lookups then work on those copies without asking the server
 * again, so a layout change needs a new map. Held keys are different: they are queried afresh on
 * each call and come back as raw codes, which callers match against a map.
 */
#include "platform/x11/keymap.h"

#include <stdexcept>

#include <X11/keysym.h>

namespace talvix::platform {
namespace {

constexpr KeySym UNICODE_KEYSYM_OFFSET = 0x01000000;

// Several symbols may share one identity, so two codes can yield equal ids: both Enter keys do.
// Symbols matched nowhere, such as Caps Lock, get no value.
std::optional<KeyId> key_of_symbol(KeySym symbol) {
  switch (symbol) {
    case XK_Control_L: return KeyId::named(Key::CtrlL);
    case XK_Control_R: return KeyId::named(Key::CtrlR);
    case XK_Shift_L: return KeyId::named(Key::ShiftL);
    case XK_Shift_R: return KeyId::named(Key::ShiftR);
    case XK_Alt_L: return KeyId::named(Key::AltL);
    case XK_Alt_R: return KeyId::named(Key::AltR);
    case XK_ISO_Level3_Shift:
    case XK_Mode_switch: return KeyId::named(Key::AltGr);
    // Both Super keys are "cmd": a hotkey names the key, not its side.
    case XK_Super_L:
    case XK_Super_R: return KeyId::named(Key::Cmd);
    case XK_space: return KeyId::named(Key::Space);
    case XK_Return:
    case XK_KP_Enter: return KeyId::named(Key::Enter);
    case XK_Tab: return KeyId::named(Key::Tab);
    case XK_BackSpace: return KeyId::named(Key::Backspace);
    case XK_Delete: return KeyId::named(Key::Delete);
    case XK_Escape: return KeyId::named(Key::Escape);
    case XK_Up: return KeyId::named(Key::Up);
    case XK_Down: return KeyId::named(Key::Down);
    case XK_Left: return KeyId::named(Key::Left);
    case XK_Right: return KeyId::named(Key::Right);
    default: break;
  }
  // The subtraction relies on the function keys being consecutive in Key, in the same order as the
  // X symbols: XK_F3 is XK_F1 + 2 and so becomes Key::F1 + 2.
  if (symbol >= XK_F1 && symbol <= XK_F12)
    return KeyId::named(static_cast<Key>(static_cast<int>(Key::F1) + static_cast<int>(symbol - XK_F1)));
  // Latin-1 symbols are their own code points; newer layouts give Unicode symbols.
  if ((symbol > 0x20 && symbol < 0x7f) || (symbol >= 0xa0 && symbol <= 0xff))
    return KeyId::of_character(static_cast<char32_t>(symbol));
  // For example, 0x010000e9 becomes U+00E9, the same identity as the Latin-1 symbol 0xe9.
  if (symbol > UNICODE_KEYSYM_OFFSET + 0xa0 && symbol <= UNICODE_KEYSYM_OFFSET + 0x10ffff)
    return KeyId::of_character(static_cast<char32_t>(symbol - UNICODE_KEYSYM_OFFSET));
  return std::nullopt;
}

// Tab needs its own case because its X symbol is not its character code.
KeySym symbol_of_character(char32_t character) {
  if (character == '\t') return XK_Tab;
  if (character < 0x100) return character;
  return UNICODE_KEYSYM_OFFSET + character;
}

}  // namespace

std::bitset<256> held_key_codes(Display* display) {
  char bits[32] = {};
  XQueryKeymap(display, bits);
  std::bitset<256> held;
  // Each byte holds eight codes, lowest bit first: code 38 is bit 6 of byte 4.
  for (unsigned code = 0; code < held.size(); ++code)
    held.set(code, static_cast<unsigned char>(bits[code / 8]) >> (code % 8) & 1u);
  return held;
}

KeyboardMap::KeyboardMap(Display* display) {
  int min_code = 0;
  int max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  int per_code = 0;
  KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  if (!symbols) throw std::runtime_error("cannot read the keyboard mapping from the X server");
  for (int code = min_code; code <= max_code; ++code) {
    const KeySym* row = symbols + (code - min_code) * per_code;
    // Columns the server does not supply stay zero, and those past the fourth are dropped.
    for (int index = 0; index < per_code && index < 4; ++index) symbols_[code][index] = row[index];
    key_of_code_[code] = key_of_symbol(row[0]);
  }
  // Each row points into this block, so it is freed only after the loop.
  XFree(symbols);
}

std::optional<KeyId> KeyboardMap::key_typing(char32_t character) const {
  const KeySym wanted = symbol_of_character(character);
  for (std::size_t code = 0; code < symbols_.size(); ++code) {
    for (const KeySym symbol : symbols_[code]) {
      // A matching key without an identity is passed over and the search goes on; among several
      // matches the lowest code wins.
      if (symbol == wanted && key_of_code_[code]) return key_of_code_[code];
    }
  }
  return std::nullopt;
}

bool KeyboardMap::types_directly(char32_t character) const {
  const KeySym wanted = symbol_of_character(character);
  for (const auto& row : symbols_) {
    if (row[0] == wanted || row[1] == wanted) return true;
  }
  return false;
}

}  // namespace talvix::platform
