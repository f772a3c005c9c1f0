#pragma once
// Keyboard layouts made for one text: every character gets a key of its own, so a virtual
// keyboard can type any character whatever layout the user has. The layouts are XKB keymaps
// (text v1), the form Wayland compositors take from a virtual keyboard.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvix::platform {

// The X keysym that types `character`: Latin-1 keysyms are the code point itself, a line break
// is Return, a tab is Tab, everything else the Unicode keysym (0x1000000 + code point). Zero
// for other control characters, which nothing types.
std::uint32_t keysym_of(char32_t character);

// XKB keycodes are evdev codes plus 8.
inline constexpr std::uint32_t XKB_KEYCODE_OFFSET = 8;

// Evdev code of the Shift key every generated keymap holds: tapped before typing, so that a
// client wakes up to the new keyboard before the first character arrives.
inline constexpr std::uint32_t TAP_KEY = 1;

// Characters one keymap can hold (evdev codes 2 to 247, XKB keycodes up to 255).
inline constexpr std::size_t KEYS_PER_KEYMAP = 246;

// A stretch of text with the keymap that types it: `keys` holds the evdev code of each of its
// characters, in order.
struct KeymapChunk {
  std::string keymap;
  std::vector<std::uint32_t> keys;
};

// The text in as few chunks as its distinct characters allow (one, below KEYS_PER_KEYMAP).
// Characters that nothing types are left out.
std::vector<KeymapChunk> plan_typing(std::u32string_view text);

}  // namespace talvix::platform
