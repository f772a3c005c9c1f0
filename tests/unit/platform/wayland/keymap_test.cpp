/*
 * Checks how text is planned for typing on Wayland: keysym_of gives a character's keysym, and
 * plan_typing gives chunks, each with a keymap and the keys to press in order. Within a chunk a
 * repeated character reuses its key; text with too many distinct characters goes on in a new
 * chunk.
 */
#include "platform/wayland/keymap.h"

#include <gtest/gtest.h>

#include <set>

namespace talvix::platform {
namespace {

// Beyond Latin-1 the keysym is 0x1000000 plus the code point: U+6F22 gives 0x1006f22. Zero means
// the character cannot be typed.
TEST(WaylandKeymapTest, KeysymOfEachKindOfCharacter) {
  const struct {
    char32_t character;
    std::uint32_t keysym;
  } cases[] = {
      {U'a', 0x61}, {U'~', 0x7e}, {U'é', 0xe9}, {U'\n', 0xff0d}, {U'\t', 0xff09},
      {U'漢', 0x1006f22}, {U'😀', 0x101f600}, {U'\x07', 0}, {U'\x85', 0},
  };
  for (const auto& c : cases) EXPECT_EQ(keysym_of(c.character), c.keysym) << static_cast<std::uint32_t>(c.character);
}

TEST(WaylandKeymapTest, RepeatedCharactersShareAKeyAndControlCharactersAreLeftOut) {
  const auto chunks = plan_typing(U"abca\x07");
  ASSERT_EQ(chunks.size(), 1u);
  const auto& keys = chunks[0].keys;
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0], keys[3]);
  EXPECT_EQ(std::set(keys.begin(), keys.end()).size(), 3u);
  // TAP_KEY carries Shift_L, so no character may be placed on it.
  EXPECT_EQ(std::set(keys.begin(), keys.end()).count(TAP_KEY), 0u);
  EXPECT_NE(chunks[0].keymap.find("key <TAP> {[ Shift_L ]};"), std::string::npos);
  EXPECT_NE(chunks[0].keymap.find("{[ 0x61 ]}"), std::string::npos);
}

TEST(WaylandKeymapTest, MoreDistinctCharactersThanKeysSplitIntoChunks) {
  std::u32string text;
  for (char32_t c = 0x4e00; c < 0x4e00 + KEYS_PER_KEYMAP + 10; ++c) text += c;
  text += U'\u4e00';  // seen before, but its key belongs to the first chunk only
  const auto chunks = plan_typing(text);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].keys.size(), KEYS_PER_KEYMAP);
  // The 10 characters beyond the first keymap, plus the repeated one.
  EXPECT_EQ(chunks[1].keys.size(), 11u);
  // XKB keycodes are the evdev codes plus 8, and X11 clients know none above 255.
  for (const auto& chunk : chunks)
    for (const std::uint32_t key : chunk.keys) EXPECT_LE(key + 8, 255u);
}

TEST(WaylandKeymapTest, NothingTypeableGivesNoChunk) { EXPECT_TRUE(plan_typing(U"\x01\x02").empty()); }

}  // namespace
}  // namespace talvix::platform
