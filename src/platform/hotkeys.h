#pragma once
// Hotkey strings ("ctrl+shift+space": key names joined by "+", case and spaces around "+"
// ignored) and the key tracking shared by the hotkey listeners of every system. Plain C++ with
// no toolkit, so that the Windows layer builds and runs without Qt.
//
// The Windows/Super/Command key: the settings capture writes "win", the hook notation knows it
// as "cmd". Both words name that key everywhere: "win" becomes "<cmd>" in the hook notation and
// in push-to-talk sets, and "cmd" sets WIN_MOD_WIN for RegisterHotKey.
// Push-to-talk recognises every named key of the hook notation (f5, enter, ...), not just the
// modifiers and space.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "platform/base.h"

namespace talvix::platform {

// Key identities as a keyboard hook reports them. The sided modifiers and AltGr are what a hook
// sees; _normalize_key folds them into the generic Ctrl, Shift and Alt. Cmd has no sides.
enum class Key : std::uint8_t {
  Character,  // a key that types a character; the character is in KeyId::character
  Ctrl, Shift, Alt, Cmd,
  CtrlL, CtrlR, ShiftL, ShiftR, AltL, AltR, AltGr,
  Space, Enter, Tab, Backspace, Delete, Escape, Up, Down, Left, Right,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};

struct KeyId {
  Key key = Key::Character;
  char32_t character = 0;  // lower case; only for Key::Character

  static constexpr KeyId named(Key key) { return {key, 0}; }
  static constexpr KeyId of_character(char32_t character) { return {Key::Character, character}; }
  auto operator<=>(const KeyId&) const = default;
};

using KeySet = std::set<KeyId>;

// "ctrl_r", "f5", or a character in quotes ('a'); for log lines.
std::string to_string(KeyId key);
std::string to_string(const KeySet& keys);  // "{ctrl, shift, space}"

// The hook notation of a hotkey string: named keys in angle brackets, other parts unchanged
// ("ctrl+shift+space" -> "<ctrl>+<shift>+<space>", "alt+X" -> "<alt>+x").
std::string _convert_hotkey(const std::string& hotkey);

// The keys of a hook-notation combination. Throws HotkeyError for a part that is neither a
// bracketed key name nor a single character (an unknown name such as "f13", an empty part).
KeySet _parse_hook_combination(const std::string& notation);

// The keys that must be held together in push-to-talk mode. Throws HotkeyError for a part that
// names no key.
KeySet _parse_ptt_keys(const std::string& hotkey);

// Left and right Ctrl, Shift and Alt (and AltGr) become the generic modifier; anything else is
// returned unchanged.
KeyId _normalize_key(KeyId key);

// True for the keys that only modify others (Ctrl, Shift, Alt, Cmd, either side).
bool is_modifier(KeyId key);

// Throws HotkeyError, saying why, when `keys` would fire in ordinary typing: a key without Ctrl,
// Alt or Win ("a", "shift+a", "space"; the function keys may stand alone), or modifiers alone,
// which fire within every shortcut that uses them.
void check_global_hotkey(const KeySet& keys);

// RegisterHotKey's modifier flags.
inline constexpr std::uint32_t WIN_MOD_ALT = 0x0001;
inline constexpr std::uint32_t WIN_MOD_CONTROL = 0x0002;
inline constexpr std::uint32_t WIN_MOD_SHIFT = 0x0004;
inline constexpr std::uint32_t WIN_MOD_WIN = 0x0008;
inline constexpr std::uint32_t WIN_MOD_NOREPEAT = 0x4000;

// VkKeyScanW of a character on the current keyboard layout (shift state in the high byte,
// virtual-key code in the low byte), or -1 when no key types it.
using KeyScanFunction = std::function<int(char32_t)>;

// (modifiers, vk) for RegisterHotKey; vk 0 when the string has no non-modifier key. The last key
// word wins; a character registers the unshifted key that types it; a character no key types,
// and any unknown word, is ignored.
std::pair<std::uint32_t, std::uint32_t> _parse_registerhotkey(const std::string& hotkey, const KeyScanFunction& vk_key_scan);

// Follows the keys held down and tells when the whole combination becomes held (activation) and
// when a key of it is let go after that (deactivation). Keys are normalised on the way in, so
// either Ctrl satisfies "ctrl"; auto-repeated presses and extra keys change nothing. Push-to-talk
// uses both changes, toggle mode activation alone.
class ComboTracker {
 public:
  enum class Change { Unchanged, Activated, Deactivated };

  explicit ComboTracker(KeySet keys) : _ptt_keys(std::move(keys)) {}

  Change press(KeyId key);
  Change release(KeyId key);
  // Takes `held` as every key held down now, when the presses and releases that led there were
  // not seen: activated when the whole combination is held and was not active, deactivated when
  // it was active and no longer is. A combination held all along stays active without a change.
  Change resync(const KeySet& held);
  const KeySet& keys() const { return _ptt_keys; }

 private:
  bool combination_held() const;

  KeySet _ptt_keys;
  KeySet _ptt_keys_down;
  bool _ptt_active = false;
};

}  // namespace talvix::platform
