/*
 * Converts text between UTF-8, code points and UTF-16, and lower-cases letters from small range
 * tables. Decoding and encoding UTF-8 replace whatever is malformed or out of range with U+FFFD
 * instead of failing, so to_lower_utf8, which chains decode_utf8, to_lower and encode_utf8, yields
 * well-formed text for any input. encode_utf16 makes no such check and relies on valid code
 * points, which decode_utf8 delivers.
 */
#include "platform/unicode.h"

namespace talvix::platform {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Letters whose upper and lower case alternate in pairs from `first` to `last`, the upper
// case on even code points when `upper_even`.
struct AlternatingRange {
  char32_t first;
  char32_t last;
  bool upper_even;
};
// The ranges break where the parity flips: from 0x0139 the upper case sits on odd code points
// (0x0139 pairs with 0x013A), and from 0x014A on even ones again.
constexpr AlternatingRange ALTERNATING[] = {
    {0x0100, 0x0137, true},  {0x0139, 0x0148, false}, {0x014A, 0x0177, true}, {0x0179, 0x017E, false},
    {0x0460, 0x0481, true},  {0x048A, 0x04BF, true},  {0x04C1, 0x04CE, false}, {0x04D0, 0x052F, true},
};

// Upper-case letters from `first` to `last` whose lower case lies `offset` above.
struct ShiftedRange {
  char32_t first;
  char32_t last;
  char32_t offset;
};
// The gaps are deliberate: 0x00D7 is the multiplication sign and 0x03A2 is unassigned, so neither
// may be shifted.
constexpr ShiftedRange SHIFTED[] = {
    {'A', 'Z', 32},         {0x00C0, 0x00D6, 32},   {0x00D8, 0x00DE, 32},   {0x0388, 0x038A, 37},
    {0x038E, 0x038F, 63},   {0x0391, 0x03A1, 32},   {0x03A3, 0x03AB, 32},   {0x0400, 0x040F, 80},
    {0x0410, 0x042F, 32},   {0x0531, 0x0556, 48},
};

}  // namespace

std::u32string decode_utf8(std::string_view text) {
  std::u32string code_points;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. Zero marks
    // a stray continuation byte or a lead of 0xF8 and above.
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      code_points.push_back(REPLACEMENT);
      ++i;
      continue;
    }
    // The mask keeps the lead's payload bits: 0xC3 & 0x1F is 3, and a following 0xA9 makes (3 <<
    // 6) | 0x29 = 0xE9.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = true;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = valid && (next >> 6) == 0x2;
      value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are malformed too.
    constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    // SMALLEST is indexed by length: 0xC0 0xAF decodes to 0x2F, below the 0x80 a two-byte form
    // must reach, and is rejected.
    valid = valid && value >= SMALLEST[length] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    code_points.push_back(valid ? value : REPLACEMENT);
    // A bad sequence consumes only its lead byte, so 0xC3 followed by 'A' gives U+FFFD and then
    // 'A'.
    i += valid ? length : 1;
  }
  return code_points;
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string text;
  for (char32_t c : code_points) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT;
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

std::u16string encode_utf16(std::u32string_view code_points) {
  std::u16string units;
  for (const char32_t c : code_points) {
    if (c > 0xFFFF) {
      // U+1F600 leaves 0xF600, whose upper ten bits (0x3D) and lower ten (0x200) make the pair
      // 0xD83D 0xDE00.
      const char32_t value = c - 0x10000;
      units += static_cast<char16_t>(0xD800 + (value >> 10));
      units += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  return units;
}

char32_t to_lower(char32_t c) {
  for (const auto& range : SHIFTED)
    if (c >= range.first && c <= range.last) return c + range.offset;
  // A letter that is already lower case fails the parity test and falls through unchanged, as
  // 0x0101 does.
  for (const auto& range : ALTERNATING)
    if (c >= range.first && c <= range.last && ((c % 2 == 0) == range.upper_even)) return c + 1;
  // Neither table covers these three; 0x0178 even maps to a smaller code point.
  if (c == 0x0178) return 0x00FF;  // Ÿ
  if (c == 0x0386) return 0x03AC;  // Ά
  if (c == 0x038C) return 0x03CC;  // Ό
  return c;
}

std::string to_lower_utf8(std::string_view text) {
  std::u32string code_points = decode_utf8(text);
  for (char32_t& c : code_points) c = to_lower(c);
  return encode_utf8(code_points);
}

}  // namespace talvix::platform
