#pragma once
// Typing through the virtual-keyboard protocol of wlroots compositors (sway, Hyprland, river,
// labwc), on a connection of our own to the compositor, kept for the run. Each text brings its own
// keymap, so any character types whatever layout the user has.

#include <stdexcept>
#include <string>

namespace talvix::platform {

// The compositor cannot be reached, or it does not offer the protocol.
class VirtualKeyboardUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a client is given to take in a new keyboard or keymap before its first key: Qt 6
// Wayland applications drop the first one or two keys of a new device otherwise.
inline constexpr int NEW_KEYBOARD_SETTLE_MS = 40;

// Types UTF-8 `text` into the focused surface and returns once the compositor has taken every
// key. Throws VirtualKeyboardUnavailable when the compositor offers no virtual keyboard, and
// std::runtime_error when the connection fails midway.
void type_with_virtual_keyboard(const std::string& text);

}  // namespace talvix::platform
