#include "platform/dictation_spacing.h"

#include <string>

#include "platform/unicode.h"

namespace talvix::platform {
namespace {

constexpr std::u32string_view SENTENCE_MARKS = U".!?\u2026";
constexpr std::u32string_view CLOSING_MARKS = U"\"')]}\u2019\u201D\u00BB";

// Text that attaches to what comes before it: blanks, and the marks that close or continue a
// sentence. An opening quote or bracket starts a new sentence like a letter does.
bool attaches_to_previous(char32_t c) {
  static constexpr std::u32string_view ATTACHING = U",.;:!?)]}%\u2026\u2019\u201D\u00BB";
  const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x00A0 || (c >= 0x2000 && c <= 0x200B);
  // The ideographic blank and marks, and the full-width forms, belong to scripts without blanks.
  const bool ideographic = (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF1F);
  return blank || ideographic || ATTACHING.find(c) != std::u32string_view::npos;
}

}  // namespace

bool ends_sentence(std::string_view text) {
  const std::u32string characters = decode_utf8(text);
  auto it = characters.rbegin();
  while (it != characters.rend() && CLOSING_MARKS.find(*it) != std::u32string_view::npos) ++it;
  return it != characters.rend() && SENTENCE_MARKS.find(*it) != std::u32string_view::npos;
}

bool needs_leading_blank(const std::optional<TypedDictation>& previous, FocusedWindow window,
                         SpacingClock::time_point now, std::string_view next) {
  if (!previous || window == 0 || previous->window != window || !previous->ended_sentence) return false;
  if (now - previous->at > DICTATION_SPACING_WINDOW) return false;
  const std::u32string characters = decode_utf8(next);
  return !characters.empty() && !attaches_to_previous(characters.front());
}

void DictationSpacing::set_enabled(bool enabled) {
  const std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

std::string DictationSpacing::spaced(FocusedWindow window, const std::string& text, SpacingClock::time_point now) {
  const std::lock_guard lock(mutex_);
  const bool blank = enabled_ && needs_leading_blank(last_, window, now, text);
  last_ = TypedDictation{window, now, ends_sentence(text)};
  return blank ? " " + text : text;
}

DictationSpacing& dictation_spacing() {
  static DictationSpacing shared;
  return shared;
}

}  // namespace talvix::platform
