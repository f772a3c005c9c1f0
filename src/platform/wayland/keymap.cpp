/*
 * Builds XKB keymaps to fit a text, along with the key codes that type it on them. plan_typing
 * walks the text once and gives each new character the next free key. When a keymap is full, the
 * chunk is closed and numbering starts again, so a key code has a meaning only together with the
 * keymap of its own chunk.
 */
#include "platform/wayland/keymap.h"

#include <map>

#include <fmt/format.h>

namespace talvix::platform {
namespace {

constexpr std::uint32_t FIRST_CHARACTER_KEY = TAP_KEY + 1;

// Types and compatibility come from the system's XKB data; the compositor expands them before it
// hands the keymap to applications.
std::string keymap_text(const std::map<char32_t, std::uint32_t>& key_of) {
  std::string codes = fmt::format("  <TAP> = {};\n", TAP_KEY + XKB_KEYCODE_OFFSET);
  std::string symbols = "  key <TAP> {[ Shift_L ]};\n  modifier_map Shift { <TAP> };\n";
  // For a text starting with "a", the entry is 'a' with key 2, giving <K2> = 10 and the symbol
  // 0x61.
  for (const auto& [character, key] : key_of) {
    codes += fmt::format("  <K{}> = {};\n", key, key + XKB_KEYCODE_OFFSET);
    symbols += fmt::format("  key <K{}> {{[ 0x{:x} ]}};\n", key, keysym_of(character));
  }
  return "xkb_keymap {\n"
         "xkb_keycodes \"talvix\" {\n  minimum = 8;\n  maximum = 255;\n" + codes + "};\n"
         "xkb_types \"talvix\" { include \"complete\" };\n"
         "xkb_compat \"talvix\" { include \"complete\" };\n"
         "xkb_symbols \"talvix\" {\n" + symbols + "};\n"
         "};\n";
}

}  // namespace

std::uint32_t keysym_of(char32_t character) {
  if (character == U'\n') return 0xff0d;
  if (character == U'\t') return 0xff09;
  if (character < 0x20 || (character >= 0x7f && character < 0xa0)) return 0;
  if (character <= 0xff) return character;
  return 0x1000000 + character;
}

std::vector<KeymapChunk> plan_typing(std::u32string_view text) {
  std::vector<KeymapChunk> chunks;
  std::map<char32_t, std::uint32_t> key_of;
  std::vector<std::uint32_t> keys;
  auto close_chunk = [&] {
    if (!keys.empty()) chunks.push_back({keymap_text(key_of), std::move(keys)});
    key_of.clear();
    keys.clear();
  };
  for (const char32_t character : text) {
    if (keysym_of(character) == 0) continue;
    auto found = key_of.find(character);
    if (found == key_of.end()) {
      // The 247th distinct character closes the chunk first and then gets key 2 of the next one.
      // The 246th still fits: 2 + 245 = 247, which is keycode 255, the declared maximum.
      if (key_of.size() == KEYS_PER_KEYMAP) close_chunk();
      found = key_of.emplace(character, FIRST_CHARACTER_KEY + key_of.size()).first;
    }
    keys.push_back(found->second);
  }
  close_chunk();
  return chunks;
}

}  // namespace talvix::platform
