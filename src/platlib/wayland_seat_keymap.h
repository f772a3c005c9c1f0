#pragma once
// The keyboard layout the compositor gives its clients, read on a short connection of our own:
// what keys sent as keysyms through a desktop portal can type.

#include <optional>
#include <string>

namespace talvix::platlib {

// The seat's XKB keymap (text v1), or nothing when the compositor cannot be reached or its seat
// has no keyboard.
std::optional<std::string> seat_keymap();

}  // namespace talvix::platlib
