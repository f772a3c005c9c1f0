/*
 * Compiles an XKB keymap and turns it around, from "what does this key give" to "which key gives
 * this character". The constructor does all the work in two passes over the keycodes: the first
 * finds the Shift, Control and level-3 keys, the second records a stroke for each character that
 * can be reached with them. After that stroke_for is a plain lookup, and the xkbcommon objects are
 * already released. Only the keymap's first group, group 0, is read.
 */
#include "platform/wayland/layout.h"

#include <memory>
#include <stdexcept>

#include <xkbcommon/xkbcommon.h>

#include "platform/wayland/keymap.h"

namespace talvix::platform {
namespace {

struct ContextFree {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapFree {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

}  // namespace

KeyboardLayout::KeyboardLayout(const std::string& keymap_text) {
  const std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!context) throw std::runtime_error("cannot make an XKB context");
  const std::unique_ptr<xkb_keymap, KeymapFree> keymap(xkb_keymap_new_from_string(
      context.get(), keymap_text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) throw std::runtime_error("the keyboard's keymap does not compile");

  // The keys that hold each usable modifier: a level needing any other modifier is left out.
  const xkb_mod_mask_t shift_mask = 1u << xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
  const xkb_mod_index_t level3_index = xkb_keymap_mod_get_index(keymap.get(), "Mod5");
  // A layout without Mod5 gets an empty mask, so no level of it can ask for the level-3 key.
  const xkb_mod_mask_t level3_mask = level3_index == XKB_MOD_INVALID ? 0 : 1u << level3_index;
  std::optional<std::uint32_t> level3;
  const xkb_keycode_t min = xkb_keymap_min_keycode(keymap.get());
  const xkb_keycode_t max = xkb_keymap_max_keycode(keymap.get());
  // This pass has to be complete before strokes are built, because a modifier key may have a
  // higher keycode than the keys it is held with. The first key found for each modifier is kept.
  for (xkb_keycode_t code = min; code <= max; ++code) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap.get(), code, 0, 0, &syms) != 1) continue;
    if (!shift_ && syms[0] == XKB_KEY_Shift_L) shift_ = code - XKB_KEYCODE_OFFSET;
    if (!control_ && syms[0] == XKB_KEY_Control_L) control_ = code - XKB_KEYCODE_OFFSET;
    if (!level3 && syms[0] == XKB_KEY_ISO_Level3_Shift) level3 = code - XKB_KEYCODE_OFFSET;
  }

  for (xkb_keycode_t code = min; code <= max; ++code) {
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), code, 0);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap.get(), code, 0, level, &syms) != 1) continue;
      xkb_mod_mask_t masks[8];
      const std::size_t count = xkb_keymap_key_get_mods_for_level(keymap.get(), code, 0, level, masks, 8);
      for (std::size_t i = 0; i < count; ++i) {
        // A combination with a further modifier, such as Caps Lock, is passed over, but the level
        // may have another one that is usable.
        if (masks[i] & ~(shift_mask | level3_mask)) continue;
        KeyStroke stroke{code - XKB_KEYCODE_OFFSET, {}};
        if ((masks[i] & shift_mask) && !shift_) continue;
        if ((masks[i] & level3_mask) && !level3) continue;
        if (masks[i] & shift_mask) stroke.modifiers.push_back(*shift_);
        if (masks[i] & level3_mask) stroke.modifiers.push_back(*level3);
        // By character, not keysym: a layout's "EuroSign" types what the Unicode keysym U20AC does.
        const char32_t character = xkb_keysym_to_utf32(syms[0]);
        if (character == 0) break;
        const auto known = by_character_.find(character);
        // On a tie the earlier stroke stays, so the lower keycode wins. If "1" needs Shift on one
        // key and nothing on a later one, the later stroke replaces the first.
        if (known == by_character_.end() || known->second.modifiers.size() > stroke.modifiers.size())
          by_character_[character] = stroke;
        break;
      }
    }
  }
}

std::optional<KeyStroke> KeyboardLayout::stroke_for(char32_t character) const {
  // Return is the key of a line break; XKB gives it the carriage return.
  const auto found = by_character_.find(character == U'\n' ? U'\r' : character);
  if (found == by_character_.end()) return std::nullopt;
  return found->second;
}

}  // namespace talvix::platform
