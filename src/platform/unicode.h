#pragma once
// The little Unicode the platform layer needs without a toolkit: UTF-8 in and out, UTF-16 code
// units for the Windows calls, and lower case for the letters a keyboard key can carry.

#include <string>
#include <string_view>

namespace talvix::platform {

// The code points of UTF-8 `text`; a malformed sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view code_points);

// UTF-16 code units: one for a character up to U+FFFF, a surrogate pair (high, then low) above.
std::u16string encode_utf16(std::u32string_view code_points);

// Lower case of the letters of the Latin, Greek, Cyrillic and Armenian alphabets (the cased
// scripts keyboard layouts carry); every other code point is returned unchanged.
char32_t to_lower(char32_t code_point);

// Lower-cased UTF-8, per code point.
std::string to_lower_utf8(std::string_view text);

}  // namespace talvix::platform
