/*
 * Hotkey strings become key sets, hook notation or the two numbers RegisterHotKey takes, and a
 * tracker follows the held keys against such a set. The string functions share one path:
 * lower-case, split at "+", trim, then look each part up in a word table or take it as a single
 * character. _parse_hook_combination is the exception; it reads notation that _convert_hotkey has
 * already cleaned and only splits it. Hook events enter ComboTracker through _normalize_key, so
 * the set it is built with must hold generic modifiers, not sided ones.
 */
#include "platform/hotkeys.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/unicode.h"

namespace talvix::platform {
namespace {

struct NamedKey {
  std::string_view word;
  Key key;
};

// The named keys of the hook notation.
constexpr std::array<NamedKey, 26> HOOK_WORDS = {{
    {"ctrl", Key::Ctrl},     {"shift", Key::Shift},   {"alt", Key::Alt},       {"cmd", Key::Cmd},
    {"space", Key::Space},   {"enter", Key::Enter},   {"tab", Key::Tab},       {"backspace", Key::Backspace},
    {"delete", Key::Delete}, {"escape", Key::Escape}, {"up", Key::Up},         {"down", Key::Down},
    {"left", Key::Left},     {"right", Key::Right},   {"f1", Key::F1},         {"f2", Key::F2},
    {"f3", Key::F3},         {"f4", Key::F4},         {"f5", Key::F5},         {"f6", Key::F6},
    {"f7", Key::F7},         {"f8", Key::F8},         {"f9", Key::F9},         {"f10", Key::F10},
    {"f11", Key::F11},       {"f12", Key::F12},
}};
// The sided keys a hook reports, named for log lines.
constexpr std::array<NamedKey, 7> SIDED_NAMES = {{
    {"ctrl_l", Key::CtrlL}, {"ctrl_r", Key::CtrlR}, {"shift_l", Key::ShiftL}, {"shift_r", Key::ShiftR},
    {"alt_l", Key::AltL},   {"alt_r", Key::AltR},   {"alt_gr", Key::AltGr},
}};
// The settings capture writes "win" for the key the hook calls "cmd".
constexpr std::string_view SUPER_ALIAS = "win";

// Only HOOK_WORDS and the alias are accepted, so a sided name such as "ctrl_l" is no key word here
// although to_string writes it. "win" yields Key::Cmd and is therefore written back as "cmd".
std::optional<Key> hook_word(std::string_view word) {
  if (word == SUPER_ALIAS) return Key::Cmd;
  const auto* found = std::find_if(HOOK_WORDS.begin(), HOOK_WORDS.end(), [&](const NamedKey& n) { return n.word == word; });
  if (found == HOOK_WORDS.end()) return std::nullopt;
  return found->key;
}

// Empty parts are kept so that callers can reject them: "a++" gives "a", "" and "", and an empty
// text gives one empty part.
std::vector<std::string> split_at_plus(std::string_view text) {
  std::vector<std::string> parts;
  for (std::size_t begin = 0;;) {
    const std::size_t plus = text.find('+', begin);
    parts.emplace_back(text.substr(begin, plus == std::string_view::npos ? std::string_view::npos : plus - begin));
    if (plus == std::string_view::npos) return parts;
    begin = plus + 1;
  }
}

std::string trimmed(const std::string& text) {
  constexpr std::string_view SPACE = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(SPACE);
  // A part made of blanks alone must leave here, since substr throws when its start is npos.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

// Lower-cased, split at every "+", each part trimmed.
std::vector<std::string> split_parts(const std::string& text) {
  // Lower-casing comes first because the word tables hold lower-case words only; trimming comes
  // after the split because the blanks stand around each "+".
  std::vector<std::string> parts = split_at_plus(to_lower_utf8(text));
  for (std::string& part : parts) part = trimmed(part);
  return parts;
}

// Counts code points, not bytes, so "ä" with its two bytes in UTF-8 is still one character.
std::optional<char32_t> single_character(const std::string& part) {
  const std::u32string code_points = decode_utf8(part);
  if (code_points.size() != 1) return std::nullopt;
  return code_points.front();
}

KeyId character_key_or_throw(const std::string& part) {
  if (part.empty()) throw HotkeyError("a key name is empty (the '+' key cannot be part of a hotkey)");
  if (const auto character = single_character(part)) return KeyId::of_character(*character);
  throw HotkeyError("unknown key '" + part + "'");
}

struct VirtualKey {
  std::string_view word;
  std::uint32_t code;
};
// The modifiers are absent because _parse_registerhotkey turns them into flags before it searches
// this table.
constexpr std::array<VirtualKey, 22> VIRTUAL_KEYS = {{
    {"space", 0x20}, {"enter", 0x0D}, {"tab", 0x09}, {"backspace", 0x08}, {"delete", 0x2E}, {"escape", 0x1B},
    {"up", 0x26},    {"down", 0x28},  {"left", 0x25}, {"right", 0x27},    {"f1", 0x70},     {"f2", 0x71},
    {"f3", 0x72},    {"f4", 0x73},    {"f5", 0x74},  {"f6", 0x75},        {"f7", 0x76},     {"f8", 0x77},
    {"f9", 0x78},    {"f10", 0x79},   {"f11", 0x7A}, {"f12", 0x7B},
}};

}  // namespace

std::string to_string(KeyId key) {
  if (key.key == Key::Character) return "'" + encode_utf8(std::u32string(1, key.character)) + "'";
  for (const auto& named : HOOK_WORDS)
    if (named.key == key.key) return std::string(named.word);
  for (const auto& named : SIDED_NAMES)
    if (named.key == key.key) return std::string(named.word);
  return "?";
}

std::string to_string(const KeySet& keys) {
  std::string text = "{";
  // A size above 1 means that a key already follows the brace. Keys come in set order, with
  // Key::Character lowest, so ctrl+a is written "{'a', ctrl}".
  for (const KeyId& key : keys) text += (text.size() > 1 ? ", " : "") + to_string(key);
  return text + "}";
}

// Nothing is validated here: "Win + F13" becomes "<cmd>+f13", and the unknown name is refused only
// when _parse_hook_combination reads it.
std::string _convert_hotkey(const std::string& hotkey) {
  std::string notation;
  bool first = true;
  for (const std::string& part : split_parts(hotkey)) {
    if (!first) notation += '+';
    first = false;
    const auto key = hook_word(part);
    notation += key ? "<" + to_string(KeyId::named(*key)) + ">" : part;
  }
  return notation;
}

KeySet _parse_hook_combination(const std::string& notation) {
  KeySet keys;
  for (const std::string& part : split_at_plus(notation)) {
    // The length test leaves a lone "<" or ">" to be a character key; "<>" also falls through and
    // is refused there as an unknown key.
    if (part.size() > 2 && part.front() == '<' && part.back() == '>') {
      const std::string word = part.substr(1, part.size() - 2);
      const auto key = hook_word(word);
      if (!key) throw HotkeyError("unknown key name <" + word + ">");
      keys.insert(KeyId::named(*key));
    } else {
      keys.insert(character_key_or_throw(part));
    }
  }
  return keys;
}

KeySet _parse_ptt_keys(const std::string& hotkey) {
  KeySet keys;
  for (const std::string& part : split_parts(hotkey)) {
    const auto key = hook_word(part);
    // Repeated words collapse in the set, so "win+cmd+a" needs just two keys.
    keys.insert(key ? KeyId::named(*key) : character_key_or_throw(part));
  }
  return keys;
}

KeyId _normalize_key(KeyId key) {
  switch (key.key) {
    case Key::CtrlL:
    case Key::CtrlR: return KeyId::named(Key::Ctrl);
    case Key::ShiftL:
    case Key::ShiftR: return KeyId::named(Key::Shift);
    case Key::AltL:
    case Key::AltR:
    case Key::AltGr: return KeyId::named(Key::Alt);
    default: return key;
  }
}

// Folding the sides first lets the four generic cases cover ctrl_l, alt_gr and the rest.
bool is_modifier(KeyId key) {
  switch (_normalize_key(key).key) {
    case Key::Ctrl:
    case Key::Shift:
    case Key::Alt:
    case Key::Cmd: return true;
    default: return false;
  }
}

// Shift does not count as a guard because typing capitals uses it. "shift+a" is refused,
// "shift+f5" passes since its only other key is a function key, and "ctrl+shift" fails the first
// test for having no other key. An empty set fails that test too.
void check_global_hotkey(const KeySet& keys) {
  // Relies on F1 to F12 standing next to each other, in order, in Key.
  const auto is_function_key = [](KeyId key) { return key.key >= Key::F1 && key.key <= Key::F12; };
  bool guarded = false;  // by a modifier that ordinary typing does not use
  bool other_key = false;
  bool only_function_keys = true;
  for (const KeyId& key : keys) {
    const Key generic = _normalize_key(key).key;
    guarded = guarded || generic == Key::Ctrl || generic == Key::Alt || generic == Key::Cmd;
    if (is_modifier(key)) continue;
    other_key = true;
    only_function_keys = only_function_keys && is_function_key(key);
  }
  if (!other_key)
    throw HotkeyError("it has no key besides Ctrl, Shift, Alt or Win, so it would fire within every shortcut that "
                      "uses them");
  if (!guarded && !only_function_keys)
    throw HotkeyError("without Ctrl, Alt or Win it would start a dictation whenever the key is typed; add one of "
                      "them (F1 to F12 may stand alone)");
}

std::pair<std::uint32_t, std::uint32_t> _parse_registerhotkey(const std::string& hotkey, const KeyScanFunction& vk_key_scan) {
  // With this flag a held combination does not fire again on keyboard auto-repeat.
  // "ctrl+shift+space" ends as 0x4000 | 0x0002 | 0x0004 = 0x4006 with key code 0x20.
  std::uint32_t modifiers = WIN_MOD_NOREPEAT;
  std::uint32_t vk = 0;
  for (const std::string& word : split_parts(hotkey)) {
    if (word == "ctrl") {
      modifiers |= WIN_MOD_CONTROL;
    } else if (word == "shift") {
      modifiers |= WIN_MOD_SHIFT;
    } else if (word == "alt") {
      modifiers |= WIN_MOD_ALT;
    } else if (word == "win" || word == "cmd") {
      modifiers |= WIN_MOD_WIN;
    } else if (const auto* found = std::find_if(VIRTUAL_KEYS.begin(), VIRTUAL_KEYS.end(),
                                                [&](const VirtualKey& v) { return v.word == word; });
               found != VIRTUAL_KEYS.end()) {
      vk = found->code;
    } else if (const auto character = single_character(word)) {
      // VkKeyScanW answers -1 (low byte 0xFF) when no key types the character; registering
      // that would give a hotkey that can never fire.
      const int scan = vk_key_scan(*character);
      // The mask drops the shift state: a scan of 0x0131 registers key 0x31, and Shift is not
      // added to the modifiers.
      if (scan != -1 && (scan & 0xFF) != 0xFF) vk = static_cast<std::uint32_t>(scan) & 0xFF;
    }
  }
  return {modifiers, vk};
}

// std::includes needs both ranges sorted alike, which two KeySets are. Further keys held down do
// not spoil the match.
bool ComboTracker::combination_held() const {
  return std::includes(_ptt_keys_down.begin(), _ptt_keys_down.end(), _ptt_keys.begin(), _ptt_keys.end());
}

// For ctrl+space, ctrl_l alone changes nothing, space then activates, and a repeated space is
// stopped by _ptt_active.
ComboTracker::Change ComboTracker::press(KeyId key) {
  _ptt_keys_down.insert(_normalize_key(key));
  if (_ptt_active || !combination_held()) return Change::Unchanged;
  _ptt_active = true;
  return Change::Activated;
}

// The key leaves the held set even while inactive, or a later press could complete a combination
// that is not really held. After a deactivation, pressing the missing key again activates anew
// while the others stay down.
ComboTracker::Change ComboTracker::release(KeyId key) {
  const KeyId normalized = _normalize_key(key);
  _ptt_keys_down.erase(normalized);
  if (!_ptt_active || !_ptt_keys.contains(normalized)) return Change::Unchanged;
  _ptt_active = false;
  return Change::Deactivated;
}

ComboTracker::Change ComboTracker::resync(const KeySet& held) {
  _ptt_keys_down.clear();
  for (const KeyId& key : held) _ptt_keys_down.insert(_normalize_key(key));
  // With only two states, a mismatch between the flag and the held keys means exactly one flip,
  // whose direction the new flag tells.
  if (_ptt_active == combination_held()) return Change::Unchanged;
  _ptt_active = !_ptt_active;
  return _ptt_active ? Change::Activated : Change::Deactivated;
}

}  // namespace talvix::platform
