#pragma once
// Which keys type a character on a given keyboard layout (an XKB keymap), for input devices
// that must use the layout the desktop gives them (libei) rather than one of their own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvix::platform {

// The key that types a character and the modifier keys held around it, as evdev codes.
struct KeyStroke {
  std::uint32_t key = 0;
  std::vector<std::uint32_t> modifiers;
  bool operator==(const KeyStroke&) const = default;
};

class KeyboardLayout {
 public:
  // Reads an XKB keymap (text v1). Throws std::runtime_error when it does not compile.
  explicit KeyboardLayout(const std::string& keymap);

  // How the first group of the layout types `character`, preferring the fewest modifiers;
  // nothing when no key does, or when it needs a modifier other than Shift and AltGr.
  std::optional<KeyStroke> stroke_for(char32_t character) const;
  // The Shift key, for a tap that wakes an application up before the first character.
  std::optional<std::uint32_t> shift_key() const { return shift_; }
  // The left Control key, for the paste chord.
  std::optional<std::uint32_t> control_key() const { return control_; }

 private:
  std::map<char32_t, KeyStroke> by_character_;
  std::optional<std::uint32_t> shift_;
  std::optional<std::uint32_t> control_;
};

}  // namespace talvix::platform
