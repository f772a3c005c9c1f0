#pragma once
// The X server's keyboard mapping, read once: which key identity each key code has, and which
// key types a character. And which keys are held down.

#include <array>
#include <bitset>
#include <optional>

#include <X11/Xlib.h>

#include "platform/hotkeys.h"

namespace talvix::platform {

// The key codes the server holds down now.
std::bitset<256> held_key_codes(Display* display);

class KeyboardMap {
 public:
  // Throws std::runtime_error when the mapping cannot be read.
  explicit KeyboardMap(Display* display);

  // The identity of a key code, from its unshifted symbol; no value for keys no hotkey can name.
  const std::optional<KeyId>& key_of_code(unsigned code) const { return key_of_code_[code & 0xff]; }

  // The identity of the key that types `character` in either layout group, as its events
  // report it (by its unshifted meaning: '!' is the '1' key on a US layout).
  std::optional<KeyId> key_typing(char32_t character) const;

  // True when a key of the first layout group types `character`, unshifted or with Shift.
  bool types_directly(char32_t character) const;

 private:
  // Per key code: group 1 unshifted and shifted, group 2 unshifted and shifted.
  std::array<std::array<KeySym, 4>, 256> symbols_{};
  std::array<std::optional<KeyId>, 256> key_of_code_;
};

}  // namespace talvix::platform
