#pragma once
// Typing must not begin while the user still holds the hotkey. The text of a dictation is often
// ready the moment the stop press arrives (it was made during the pause before it), and a key
// the injector sends while the same key is held is lost or doubled by the receiving application
// (the blank of Ctrl+Shift+Space, the K of Ctrl+Alt+K), and a held Ctrl turns typed letters into
// shortcuts. The listener publishes the keys of its hotkey; the injector waits for them to be let
// go, for a bounded time. Plain C++, shared by every system's layer.

#include <chrono>
#include <functional>

#include "platform/hotkeys.h"

namespace talvix::platform {

// How long an injection waits for the user to let go of the hotkey before it types anyway.
inline constexpr std::chrono::milliseconds HOTKEY_RELEASE_BOUND{1000};

// Makes `keys` (as the system's key events report them) the hotkey's keys while it lives. A
// listener holds one from its start to its stop; a later publication replaces an earlier one.
class HotkeyKeysPublication {
 public:
  explicit HotkeyKeysPublication(KeySet keys);
  ~HotkeyKeysPublication();
  HotkeyKeysPublication(const HotkeyKeysPublication&) = delete;
  HotkeyKeysPublication& operator=(const HotkeyKeysPublication&) = delete;

 private:
  unsigned serial_;
};

// The keys of the hotkey listened for now, normalised (either Ctrl is "ctrl"); empty when no
// listener runs.
KeySet published_hotkey_keys();

// For listeners that see no keys but learn when the whole combination is pressed and let go
// (the desktop's GlobalShortcuts portal): while reported held, every key of the published
// hotkey counts as held.
void report_hotkey_held(bool held);
// The published keys while the combination is reported held, else none: the probe for
// injectors that cannot see the keyboard.
KeySet hotkey_keys_reported_held();

// The keys held down now, as the system's key events name them (sides allowed).
using HeldKeysProbe = std::function<KeySet()>;

// Waits until no key of the published hotkey is among `held_now()`, asking every 10 ms, for at
// most `bound`. Returns the hotkey's keys still held at the end: empty once they were let go, or
// at once when no hotkey is published.
KeySet wait_for_hotkey_release(const HeldKeysProbe& held_now, std::chrono::milliseconds bound = HOTKEY_RELEASE_BOUND);

}  // namespace talvix::platform
