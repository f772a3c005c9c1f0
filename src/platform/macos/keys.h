#pragma once
// Virtual key codes of a Mac keyboard, as Quartz key events carry them, in the key identities of
// the shared hotkey code. Character keys are named by what they type on the US (ANSI) layout:
// the codes are positions, so on another layout a hotkey character means the key at the US
// position.

#include <optional>
#include <set>

#include "platform/hotkeys.h"
#include "platform/macos/quartz.h"

namespace talvix::platform::mac {

// Carried in the user-data field of every key event this program posts, so that its own tap
// leaves them out: a push-to-talk hotkey held while a transcript is pasted stays held.
inline constexpr std::int64_t OWN_INPUT_TAG = 0x54564C58;  // "TVLX"

inline constexpr CGKeyCode KEY_CODE_V = 0x09;
inline constexpr CGKeyCode KEY_CODE_COMMAND = 0x37;

// The identity of a key code: sided Ctrl, Shift and Alt (Option), one Cmd for both Command keys,
// the named keys, or the character a key types without modifiers. No value for other keys.
std::optional<KeyId> key_of_key_code(CGKeyCode code);

// The key code events carry for `key` (the left one of a generic modifier); no value for a
// character no key types.
std::optional<CGKeyCode> key_code_of(KeyId key);

// The modifier flag that is set while `key` is held (kCGEventFlagMaskShift for either Shift);
// 0 for keys that are not modifiers.
CGEventFlags modifier_flag(KeyId key);

// The keys of the table held down now, as the system's event state tells.
std::set<CGKeyCode> key_codes_held_now();
KeySet keys_of_key_codes(const std::set<CGKeyCode>& codes);
KeySet keys_held_now();

}  // namespace talvix::platform::mac
