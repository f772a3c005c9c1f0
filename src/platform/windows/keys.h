#pragma once
// Virtual-key codes, as a Windows keyboard hook reports them, in the key identities of the
// shared hotkey code; and the marker that tells this program's own key events from the user's.

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/hotkeys.h"

namespace talvix::platform::win32 {

// Carried in the extra information of every key event this program sends (SendInput), so that
// its own keyboard hook leaves them out: a push-to-talk hotkey held while a transcript is typed
// or pasted stays held. Other injected input (remote desktop, on-screen keyboards) still counts.
inline constexpr std::uintptr_t OWN_INPUT_TAG = 0x54564C58;  // "TVLX"

// The character a virtual key types without modifiers (MapVirtualKeyW with MAPVK_VK_TO_CHAR:
// upper case for letters), or 0.
using CharacterOfKey = std::function<char32_t(std::uint32_t vk)>;

// The identity of a virtual key: sided modifiers, the named keys, or the lower-case character
// of a key that types one. No value for keys no hotkey can name.
std::optional<KeyId> key_of_virtual_key(std::uint32_t vk, const CharacterOfKey& character_of_key);

// The key identities events report for `keys`: a character becomes the unshifted character of
// the key that types it ("!" is the "1" key on a US layout), as key_of_virtual_key reports it.
// Throws HotkeyError for a character no key of the layout types.
KeySet keys_as_reported(const KeySet& keys, const KeyScanFunction& vk_key_scan, const CharacterOfKey& character_of_key);

// The current keyboard layout's answers (VkKeyScanW, MapVirtualKeyW).
int system_vk_key_scan(char32_t character);
char32_t system_character_of_key(std::uint32_t vk);

}  // namespace talvix::platform::win32
